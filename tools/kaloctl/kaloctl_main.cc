// kaloctl: the command for people. Lists the current connections as a table, ends connections and
// disables or enables users, through the same module and host library as the web page, so each command
// means exactly what the API means. root acts as root: whoever can run it as uid 0 owns the data root
// anyway, so it needs no account in the database. Others act as a named user of the database: --as
// NAME, or the one named as the calling Unix user.
//
//   kaloctl [--root DIR] [--as NAME] list [--filter TEXT] [--sort KEY] [--reverse] [--user NAME] [--idle]
//           [--json]
//   kaloctl [--root DIR] [--as NAME] kick PID... | kick --web USER@ADDRESS...
//   kaloctl [--root DIR] [--as NAME] disable USER... | enable USER...
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "actions.h"
#include "api_calls.h"
#include "display_width.h"
#include "kalo/kalo_sys_admin.h"
#include "tool_common.h"

namespace {

using kalotools::kExitOk;
using kalotools::kExitRefused;
using kalotools::kExitUsage;

constexpr char kProgram[] = "kaloctl";
const kalotools::ProgramInfo kInfo = {
    kProgram,
    "Usage: kaloctl [--root DIR] [--as NAME] COMMAND [ARGUMENTS]\n"
    "List the current connections of a data root, end them, and disable or enable users, as the\n"
    "admin page does.\n"
    "\n"
    "Commands:\n"
    "  list [--filter TEXT] [--sort KEY] [--reverse] [--user NAME] [--idle] [--json]\n"
    "                    print the connections as a table, newest first: PID, TIME, ACCOUNT, CLIENT,\n"
    "                    SERVICE, RESOURCE, then \"N connections.\"\n"
    "      --filter TEXT   only the connections with TEXT in a column, in any letter case\n"
    "      --sort KEY      order by time, account, client, service or resource\n"
    "      --reverse       oldest (or lowest) first\n"
    "      --user NAME     only NAME's own connections, as NAME's \"my connections\" page shows them\n"
    "      --idle          an IDLE column: how long each has been idle, where its service tells it\n"
    "                      (web access, a terminal's last input, NFS activity), else \"unknown\"\n"
    "      --json          the API's items as one line of JSON instead of the table (with --idle,\n"
    "                      each with \"idle_seconds\", null where unknown)\n"
    "  kick PID...       end the service connections of these processes and say which ended\n"
    "  kick --web USER@ADDRESS...\n"
    "                    end the web sessions of USER from ADDRESS\n"
    "  disable USER...   disable the users and end all their connections\n"
    "  enable USER...    enable the users again\n"
    "\n"
    "Options:\n"
    "  --root DIR        the data root (default: $KALO_ROOT, else /var/lib/kalo)\n"
    "  --as NAME         act as this user of the user database; without it root acts as the\n"
    "                    administrator root, anyone else as the user named as their Unix user.\n"
    "                    Users who are no administrators may only list --user themselves\n"
    "  -h, --help        print this help and exit\n"
    "  --version         print the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 refused by the data (not an administrator, unknown user or process, a\n"
    "connection still there) or an action whose audit line cannot be written, 2 usage error (also an\n"
    "unknown caller or no data root).\n",
    {"--root", "--as", "--filter", "--sort", "--user"},
};

int Usage(const std::string& message) { return kalotools::UsageError(kProgram, message); }

// The column names of the table, and the API's own, as the API's sort keys.
bool SortKey(const std::string& key, std::string* sort_by) {
  static const struct {
    const char* key;
    const char* sort_by;
  } kKeys[] = {{"time", "time"},    {"account", "who"},    {"client", "from"},
               {"service", "type"}, {"resource", "descr"}, {"who", "who"},
               {"from", "from"},    {"type", "type"},      {"descr", "descr"}};
  for (const auto& entry : kKeys) {
    if (key == entry.key) {
      *sort_by = entry.sort_by;
      return true;
    }
  }
  return false;
}

int ParseList(int argc, char** argv, int index, kaloctl::ListOptions* options) {
  options->sort_by = "time";
  bool has_filter = false;
  for (; index < argc; ++index) {
    const std::string arg = argv[index];
    if (arg == "--reverse") {
      options->reverse = true;
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--idle") {
      options->idle = true;
    } else if (arg == "--filter" || arg == "--sort" || arg == "--user") {
      if (index + 1 >= argc) return Usage(arg + " needs a value");
      const std::string value = argv[++index];
      if (arg == "--filter") {
        options->filter = value;
        has_filter = true;
      } else if (arg == "--user") {
        if (value.empty()) return Usage("--user needs a name");
        options->by_user = true;
        options->user = value;
      } else if (!SortKey(value, &options->sort_by)) {
        return Usage("unknown sort key " + kaloctl::ForTerminal(value).text +
                     " (time, account, client, service, resource)");
      }
    } else {
      return Usage("unexpected argument " + kaloctl::ForTerminal(arg).text);
    }
  }
  // "list_by_user" takes no search text; a filter quietly ignored would show more than asked.
  if (has_filter && options->by_user) return Usage("--filter and --user cannot be used together");
  return kExitOk;
}

int ParseKick(int argc, char** argv, int index, std::vector<unsigned int>* pids,
              std::vector<kaloctl::WebTarget>* targets) {
  const bool web = index < argc && std::string(argv[index]) == "--web";
  if (web) ++index;
  if (index >= argc) return Usage(web ? "kick --web needs USER@ADDRESS" : "kick needs a process ID");
  for (; index < argc; ++index) {
    const std::string arg = argv[index];
    if (web) {
      const size_t at = arg.find('@');
      if (at == std::string::npos || at == 0 || at + 1 == arg.size()) {
        return Usage("expected USER@ADDRESS, got '" + kaloctl::ForTerminal(arg).text + "'");
      }
      targets->push_back({arg.substr(0, at), arg.substr(at + 1)});
    } else {
      unsigned int pid = 0;
      if (!kalotools::ParseUnsigned(arg, &pid) || pid == 0) {
        return Usage("expected a process ID, got '" + kaloctl::ForTerminal(arg).text + "'");
      }
      pids->push_back(pid);
    }
  }
  return kExitOk;
}

// The caller's rights: root without --as is an administrator by its uid, also when the database holds
// no administrator or no users at all; anyone else's come from the user database, where an unknown or
// disabled caller is a usage error, as in kalo-webapi.
int LoadCaller(const std::string& as, kaloctl::Caller* caller) {
  if (as.empty() && getuid() == 0 && geteuid() == 0) {
    caller->name = "root";
    caller->is_admin = true;
    return kExitOk;
  }
  std::string name = as;
  if (name.empty()) {
    const struct passwd* account = getpwuid(geteuid());
    if (account == nullptr || account->pw_name == nullptr) {
      return kalotools::Message(kProgram, kExitUsage,
                                "cannot name the calling Unix user; name an administrator with --as NAME");
    }
    name = account->pw_name;
  }
  KALO_USER* record = nullptr;
  if (KALOUserGet(name.c_str(), &record) < 0) {
    return kalotools::Message(
        kProgram, kExitRefused,
        "reading the user database failed (error " + std::to_string(ORVEXErrGet()) + ")");
  }
  const std::string shown = kaloctl::ForTerminal(name).text;
  if (record == nullptr) {
    return kalotools::Message(kProgram, kExitUsage,
                              shown + " is no user of the database at " + KALORootDir() +
                                  (as.empty() ? "; name an administrator with --as NAME" : ""));
  }
  const bool disabled = record->disabled != 0;
  caller->name = name;
  caller->is_admin = record->is_admin != 0;
  KALOUserFree(record);
  if (disabled) return kalotools::Message(kProgram, kExitUsage, shown + " is disabled");
  return kExitOk;
}

std::vector<std::string> Names(int argc, char** argv, int index) {
  std::vector<std::string> names;
  for (; index < argc; ++index) names.push_back(argv[index]);
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  int code = kExitOk;
  if (kalotools::AnswerHelpOrVersion(kInfo, argc, argv, &code)) return code;
  int index = 1;
  std::string error, as;
  bool has_as = false;
  while (index < argc) {
    const std::string arg = argv[index];
    if (arg == "--root") {
      if (!kalotools::TakeRootOption(argc, argv, &index, &error)) return Usage(error);
    } else if (arg == "--as") {
      if (index + 1 >= argc || argv[index + 1][0] == '\0') return Usage("--as needs a name");
      as = argv[index + 1];
      has_as = true;
      index += 2;
    } else {
      break;
    }
  }
  if (index >= argc) return Usage("a command is required");
  const std::string command = argv[index++];

  kaloctl::ListOptions list;
  std::vector<unsigned int> pids;
  std::vector<kaloctl::WebTarget> targets;
  std::vector<std::string> names;
  if (command == "list") {
    code = ParseList(argc, argv, index, &list);
  } else if (command == "kick") {
    code = ParseKick(argc, argv, index, &pids, &targets);
  } else if (command == "disable" || command == "enable") {
    names = Names(argc, argv, index);
    for (const std::string& name : names) {
      if (name.empty() || name[0] == '-')
        return Usage("expected a user name, got '" + kaloctl::ForTerminal(name).text + "'");
    }
    if (names.empty()) code = Usage(command + " needs a user name");
  } else {
    return Usage("unknown command " + kaloctl::ForTerminal(command).text);
  }
  if (code != kExitOk) return code;

  if (!kalotools::DataRootUsable(kProgram, KALORootDir(), kalotools::RootUse::kRead)) return kExitUsage;
  kaloctl::Caller caller;
  code = LoadCaller(has_as ? as : std::string(), &caller);
  if (code != kExitOk) return code;
  const bool own_list = command == "list" && list.by_user && list.user == caller.name;
  if (!caller.is_admin && !own_list) {
    return kalotools::Message(kProgram, kExitRefused,
                              kaloctl::ForTerminal(caller.name).text +
                                  " is not an administrator; only \"kaloctl list --user " +
                                  kaloctl::ForTerminal(caller.name).text + "\" is open to them");
  }
  kaloctl::ApiCalls api;
  if (!api.Load(&error)) return kalotools::Message(kProgram, kExitUsage, error);

  if (command == "list") return kaloctl::ListConnections(api, caller, list);
  if (command == "kick") {
    return pids.empty() ? kaloctl::KickWebSessions(api, caller, targets)
                        : kaloctl::KickProcesses(api, caller, pids);
  }
  if (command == "disable") return kaloctl::DisableUsers(api, caller, names);
  return kaloctl::EnableUsers(caller, names);
}
