// kaloctl: the command for people. Lists the current connections as a table, ends connections and
// disables or enables users, through the same module and host library as the web page, so each command
// means exactly what the API means. root acts as root: whoever can run it as uid 0 owns the data root
// anyway, so it needs no account in the database. Others act as a named user of the database: --as
// NAME, or the one named as the calling Unix user.
//
//   kaloctl [--root DIR] [--as NAME] list [--filter TEXT] [--sort KEY] [--reverse] [--user NAME] [--idle]
//           [--json]
//   kaloctl [--root DIR] [--as NAME] kick PID... | kick --web USER@ADDRESS...
//   kaloctl [--root DIR] [--as NAME] history [--filter T] [--type TYPE] [--since T] [--until T] [--user N]
//           [--limit N] [--json]
//   kaloctl [--root DIR] [--as NAME] disable USER... | enable USER...
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kalo/call_rules.h"
#include "kalo/kalo_sys_admin.h"
#include "tools/kaloctl/actions.h"
#include "tools/kaloctl/api_calls.h"
#include "tools/kaloctl/display_width.h"
#include "tools/kaloctl/history_command.h"
#include "tools/tool_common.h"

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
    "  history [--filter TEXT] [--type TYPE] [--since TIME] [--until TIME] [--user NAME] [--limit N]\n"
    "          [--json]  print the ended connections, newest end first: PID, START, END, ACCOUNT,\n"
    "                    CLIENT, SERVICE, RESOURCE and how each ended (closed, kicked by NAME,\n"
    "                    disabled by NAME, gone); --since and --until (seconds since the epoch or\n"
    "                    YYYY/MM/DD HH:MM:SS) keep those open at some moment between them. Users who\n"
    "                    are no administrators see their own\n"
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
    {"--root", "--as", "--filter", "--sort", "--user", "--type", "--since", "--until", "--limit"},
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

// The command line: the options before the command, the command and its own arguments.
struct CommandLine {
  bool has_as = false;
  std::string as;
  std::string command;
  kaloctl::ListOptions list;
  std::vector<unsigned int> pids;
  std::vector<kaloctl::WebTarget> targets;
  std::vector<std::string> names;
  int history_index = 0;  // where history's own options start: it parses them once the caller is known
};

// --root and --as, up to the command; *index is left on the command.
int ParseLeadingOptions(int argc, char** argv, int* index, CommandLine* line) {
  std::string error;
  while (*index < argc) {
    const std::string arg = argv[*index];
    if (arg == "--root") {
      if (!kalotools::TakeRootOption(argc, argv, index, &error)) return Usage(error);
    } else if (arg == "--as") {
      if (*index + 1 >= argc || argv[*index + 1][0] == '\0') return Usage("--as needs a name");
      line->as = argv[*index + 1];
      line->has_as = true;
      *index += 2;
    } else {
      break;
    }
  }
  return kExitOk;
}

int ParseNames(int argc, char** argv, int index, CommandLine* line) {
  for (; index < argc; ++index) {
    const std::string name = argv[index];
    if (name.empty() || name[0] == '-')
      return Usage("expected a user name, got '" + kaloctl::ForTerminal(name).text + "'");
    line->names.push_back(name);
  }
  return line->names.empty() ? Usage(line->command + " needs a user name") : kExitOk;
}

int ParseCommandLine(int argc, char** argv, CommandLine* line) {
  int index = 1;
  const int code = ParseLeadingOptions(argc, argv, &index, line);
  if (code != kExitOk) return code;
  if (index >= argc) return Usage("a command is required");
  line->command = argv[index++];
  if (line->command == "list") return ParseList(argc, argv, index, &line->list);
  if (line->command == "history") {
    line->history_index = index;
    return kExitOk;
  }
  if (line->command == "kick") return ParseKick(argc, argv, index, &line->pids, &line->targets);
  if (line->command == "disable" || line->command == "enable") return ParseNames(argc, argv, index, line);
  return Usage("unknown command " + kaloctl::ForTerminal(line->command).text);
}

// The call a command makes, whose rule in the table of calls says who may give it. A list of another
// user's connections is the administrators' list narrowed to that user.
struct CallName {
  const char* api;
  const char* method;
};

CallName CallOf(const CommandLine& line, const kaloctl::Caller& caller) {
  if (line.command == "list") {
    const bool own = line.list.by_user && line.list.user == caller.name;
    return {kalo::kConnectionApi, own ? "list_by_user" : "list"};
  }
  if (line.command == "history") return {kalo::kHistoryApi, "list"};
  if (line.command == "kick") return {kalo::kConnectionApi, "kick_connection"};
  if (line.command == "disable") return {kalo::kConnectionApi, "disable_user"};
  return {kalo::kAccountsApi, "enable"};
}

int RefuseNonAdministrator(const kaloctl::Caller& caller) {
  const std::string shown = kaloctl::ForTerminal(caller.name).text;
  return kalotools::Message(
      kProgram, kExitRefused,
      shown + " is not an administrator; only \"kaloctl list --user " + shown + "\" is open to them");
}

int RunCommand(const CommandLine& line, const kaloctl::Caller& caller) {
  kaloctl::ApiCalls api;
  std::string error;
  if (!api.Load(&error)) return kalotools::Message(kProgram, kExitUsage, error);
  if (line.command == "list") return kaloctl::ListConnections(api, caller, line.list);
  if (line.command == "kick") {
    return line.pids.empty() ? kaloctl::KickWebSessions(api, caller, line.targets)
                             : kaloctl::KickProcesses(api, caller, line.pids);
  }
  if (line.command == "disable") return kaloctl::DisableUsers(api, caller, line.names);
  return kaloctl::EnableUsers(caller, line.names);
}

}  // namespace

int main(int argc, char** argv) {
  int code = kExitOk;
  if (kalotools::AnswerHelpOrVersion(kInfo, argc, argv, &code)) return code;
  CommandLine line;
  code = ParseCommandLine(argc, argv, &line);
  if (code != kExitOk) return code;

  if (!kalotools::DataRootUsable(kProgram, KALORootDir(), kalotools::RootUse::kRead)) return kExitUsage;
  kaloctl::Caller caller;
  code = LoadCaller(line.has_as ? line.as : std::string(), &caller);
  if (code != kExitOk) return code;
  const CallName call = CallOf(line, caller);
  if (!kalo::MayCall(call.api, call.method, caller.is_admin)) return RefuseNonAdministrator(caller);
  if (line.command == "history") return kaloctl::HistoryCommand(argc, argv, line.history_index, caller);
  return RunCommand(line, caller);
}
