// kalo-user: manages the accounts of users.db through the system library. Enabling and disabling go
// through the same store call as the web API, so the refusal to leave no enabled administrator holds
// here too. Names must suit a Linux account, since on the root that kalo-system integrated every user
// is one; the password goes to the library in the clear only because Samba keeps its own hash of it.
// Every change (add, passwd, remove, enable, disable) leaves an audit line, refused ones included.
//
//   kalo-user [--root DIR] add NAME [--admin] [--password-stdin]
//   kalo-user [--root DIR] enable NAME | disable NAME
//   kalo-user [--root DIR] show NAME      # {"name":"bob","admin":false,"disabled":true}
//   kalo-user [--root DIR] list           # one such line per user
//   kalo-user [--root DIR] passwd NAME [--password-stdin]   # without: no password, the account locked
//   kalo-user [--root DIR] remove NAME
//   kalo-user [--root DIR] sync           # rewrite the machine's account files of an integrated root
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kalo/kalo_sys_admin.h"
#include "password_input.h"
#include "tool_audit.h"
#include "tool_common.h"
#include "user_line.h"

namespace {

using kalotools::kExitOk;
using kalotools::kExitRefused;
using kalotools::kExitUsage;

constexpr char kProgram[] = "kalo-user";
const kalotools::ProgramInfo kInfo = {
    kProgram,
    "Usage: kalo-user [--root DIR] COMMAND [ARGUMENTS]\n"
    "Manage the accounts of a data root's user database.\n"
    "\n"
    "Commands:\n"
    "  add NAME [--admin] [--password-stdin]\n"
    "                  add a user (an administrator with --admin); the password from the first\n"
    "                  line of standard input, else none and the account locked\n"
    "  enable NAME     let a disabled user in again\n"
    "  disable NAME    keep a user out; the last enabled administrator is refused\n"
    "  show NAME       print one user as {\"name\":...,\"admin\":...,\"disabled\":...}\n"
    "  list            print every user, one such line each\n"
    "  passwd NAME [--password-stdin]\n"
    "                  set the password, or without --password-stdin remove it and lock the account\n"
    "  remove NAME     remove a user\n"
    "  sync            rewrite the machine's account files of a root that kalo-system installed\n"
    "\n"
    "Options:\n"
    "  --root DIR      the data root (default: $KALO_ROOT, else /var/lib/kalo)\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 refused by the data (unknown user, bad name, last administrator) or a\n"
    "change whose audit line cannot be written, 2 usage error.\n",
    {"--root"},
};

int Usage(const std::string& message) { return kalotools::UsageError(kProgram, message); }

int Refused(const std::string& message) { return kalotools::Message(kProgram, kExitRefused, message); }

int LibraryFailure(const std::string& what) {
  return Refused(what + " failed (error " + std::to_string(ORVEXErrGet()) + ")");
}

// Refuses a name that no Linux account can carry or that the machine already has; kExitOk when fine.
int NameRefusal(const std::string& name) {
  static const struct {
    int verdict;
    const char* reason;
  } kReasons[] = {
      {KALO_ACCOUNT_NAME_EMPTY, "is empty"},
      {KALO_ACCOUNT_NAME_TOO_LONG, "is too long"},
      {KALO_ACCOUNT_NAME_BAD_CHARACTER, "may hold only the letters A-Z and a-z, digits, '.', '_' and '-'"},
      {KALO_ACCOUNT_NAME_LEADING_DASH, "may not begin with '-'"},
      {KALO_ACCOUNT_NAME_RESERVED, "may not be only digits, \".\" or \"..\""},
      {KALO_ACCOUNT_NAME_ON_MACHINE, "is already a user or group of this machine"},
  };
  const int verdict = KALOAccountNameCheck(name.c_str());
  if (verdict < 0) return LibraryFailure("reading the machine's accounts");
  for (const auto& reason : kReasons) {
    if (reason.verdict != verdict) continue;
    std::string text = "cannot add the user: the name " + std::string(reason.reason);
    if (verdict == KALO_ACCOUNT_NAME_TOO_LONG)
      text += " (" + std::to_string(name.size()) + " bytes: at most " + std::to_string(KALO_USER_NAME_MAX) +
              " bytes)";
    return Refused(text);
  }
  return kExitOk;
}

struct Flag {
  const char* option;
  bool* set;
};

// Reads the arguments of command from index on: one user name into *name and any of flags, each of
// which sets its bool. kExitOk, or a usage error.
int NameAndFlags(int argc, char** argv, int index, const char* command, const std::vector<Flag>& flags,
                 std::string* name) {
  bool has_name = false;
  for (; index < argc; ++index) {
    const std::string arg = argv[index];
    const auto flag =
        std::find_if(flags.begin(), flags.end(), [&arg](const Flag& f) { return arg == f.option; });
    if (flag != flags.end()) {
      *flag->set = true;
    } else if (arg.compare(0, 2, "--") == 0 || has_name) {
      return Usage("unexpected argument " + arg);
    } else {
      *name = arg;
      has_name = true;
    }
  }
  if (!has_name || name->empty()) return Usage(std::string(command) + " needs a user name");
  return kExitOk;
}

// Add and Passwd fill *asked, for the audit line, once their arguments are read.
int Add(int argc, char** argv, int index, Json::Value* asked) {
  std::string name;
  bool admin = false, password_stdin = false;
  const int read = NameAndFlags(argc, argv, index, "add",
                                {{"--admin", &admin}, {"--password-stdin", &password_stdin}}, &name);
  if (read != kExitOk) return read;
  (*asked)["name"] = name;
  (*asked)["admin"] = admin;
  (*asked)["locked"] = !password_stdin;
  const int refusal = NameRefusal(name);
  if (refusal != kExitOk) return refusal;

  std::string password;
  if (password_stdin) {
    std::string error;
    if (!kalotools::ReadPassword(stdin, &password, &error)) return Refused(error);
  }
  const int added =
      KALOUserAddWithPassword(name.c_str(), admin ? 1 : 0, password_stdin ? password.c_str() : nullptr);
  kalotools::WipePassword(&password);
  if (added < 0) {
    if (ORVEXErrGet() == ORVEX_ERR_INVALID) return Refused("cannot add " + name + ": exists or bad name");
    return LibraryFailure("adding " + name);
  }
  return kExitOk;
}

int Passwd(int argc, char** argv, int index, Json::Value* asked) {
  std::string name;
  bool password_stdin = false;
  const int read = NameAndFlags(argc, argv, index, "passwd", {{"--password-stdin", &password_stdin}}, &name);
  if (read != kExitOk) return read;
  (*asked)["name"] = name;
  (*asked)["locked"] = !password_stdin;
  std::string password;
  if (password_stdin) {
    std::string error;
    if (!kalotools::ReadPassword(stdin, &password, &error)) return Refused(error);
  }
  const int stored = KALOUserSetPassword(name.c_str(), password_stdin ? password.c_str() : nullptr);
  kalotools::WipePassword(&password);
  if (stored < 0) {
    if (ORVEXErrGet() == ORVEX_ERR_NO_USER) return Refused("unknown user " + name);
    return LibraryFailure("setting the password of " + name);
  }
  return kExitOk;
}

int Remove(const std::string& name) {
  if (KALOUserRemove(name.c_str()) == 0) return kExitOk;
  const int error = ORVEXErrGet();
  if (error == ORVEX_ERR_NO_USER) return Refused("unknown user " + name);
  if (error == ORVEX_ERR_LAST_ADMIN) return Refused("refused: it would leave no enabled administrator");
  return LibraryFailure("removing " + name);
}

int Sync() {
  if (KALOAccountsExport() == 0) return kExitOk;
  if (ORVEXErrGet() == ORVEX_ERR_INVALID) {
    return Refused("this root is not integrated with the machine (no etc/integration) or holds bad settings");
  }
  return LibraryFailure("writing the machine's accounts");
}

int SetDisabled(const std::string& name, bool disabled) {
  KALO_USER* record = nullptr;
  if (KALOUserGet(name.c_str(), &record) < 0) return LibraryFailure("reading the user database");
  if (record == nullptr) return Refused("unknown user " + name);
  record->disabled = disabled ? 1 : 0;
  char* names[] = {const_cast<char*>(name.c_str())};
  KALO_USER* records[] = {record};
  ORVEX_MRESULT* result = ORVEXMResultAlloc();
  const int stored = KALOUserSet(names, records, 1, &result);
  int error = ORVEXErrGet();
  if (stored < 0 && result != nullptr && result->error_code != 0) error = result->error_code;
  ORVEXMResultFree(result);
  KALOUserFree(record);
  if (stored >= 0) return kExitOk;
  if (error == ORVEX_ERR_LAST_ADMIN) return Refused("refused: it would leave no enabled administrator");
  return Refused("storing " + name + " failed (error " + std::to_string(error) + ")");
}

int Show(const std::string& name) {
  KALO_USER* record = nullptr;
  if (KALOUserGet(name.c_str(), &record) < 0) return LibraryFailure("reading the user database");
  if (record == nullptr) return Refused("unknown user " + name);
  const std::string line = kalotools::FormatUserLine(*record) + "\n";
  KALOUserFree(record);
  fwrite(line.data(), 1, line.size(), stdout);
  return fflush(stdout) == 0 ? kExitOk : Refused("cannot write");
}

void PrintUser(const KALO_USER* user, void* out) {
  *static_cast<std::string*>(out) += kalotools::FormatUserLine(*user) + "\n";
}

int List() {
  std::string out;
  if (KALOUserEnum(PrintUser, &out) < 0) return LibraryFailure("reading the user database");
  fwrite(out.data(), 1, out.size(), stdout);
  return fflush(stdout) == 0 ? kExitOk : Refused("cannot write");
}

// The audit line of a change; a call refused for its usage changed nothing and asked for nothing.
int Audited(const char* command, const Json::Value& asked, int result) {
  if (result == kExitUsage) return result;
  const bool audited = kalotools::AuditToolAction(kProgram, command, asked,
                                                  result == kExitOk ? 0 : kalotools::FailureCode(result));
  return kalotools::ExitAfterAudit(result, audited);
}

}  // namespace

int main(int argc, char** argv) {
  int code = kExitOk;
  if (kalotools::AnswerHelpOrVersion(kInfo, argc, argv, &code)) return code;
  int index = 1;
  std::string error;
  if (!kalotools::TakeRootOption(argc, argv, &index, &error)) return Usage(error);
  if (index >= argc) return Usage("a command is required");
  const std::string command = argv[index++];
  // Only add may start a root in an existing folder; every other command needs the root's data.
  const kalotools::RootUse use = command == "add" ? kalotools::RootUse::kCreate : kalotools::RootUse::kRead;
  const bool known = command == "add" || command == "passwd" || command == "list" || command == "sync" ||
                     command == "enable" || command == "disable" || command == "show" || command == "remove";
  if (known && !kalotools::DataRootUsable(kProgram, KALORootDir(), use)) return kExitUsage;
  Json::Value asked(Json::objectValue);
  if (command == "add") return Audited("add", asked, Add(argc, argv, index, &asked));
  if (command == "passwd") return Audited("passwd", asked, Passwd(argc, argv, index, &asked));
  if (command == "list" || command == "sync") {
    if (index < argc) return Usage(command + " takes no arguments");
    return command == "list" ? List() : Sync();
  }
  if (command != "enable" && command != "disable" && command != "show" && command != "remove") {
    return Usage("unknown command " + command);
  }
  if (argc - index != 1 || argv[index][0] == '\0') return Usage(command + " needs one user name");
  const std::string name = argv[index];
  if (command == "show") return Show(name);
  asked["name"] = name;
  if (command == "remove") return Audited("remove", asked, Remove(name));
  return Audited(command.c_str(), asked, SetDisabled(name, command == "disable"));
}
