// kalo-user: manages the accounts of users.db through the system library. Enabling and disabling go
// through the same store call as the web API, so the refusal to leave no enabled administrator holds
// here too.
//
//   kalo-user [--root DIR] add NAME [--admin] [--password-stdin]
//   kalo-user [--root DIR] enable NAME | disable NAME
//   kalo-user [--root DIR] show NAME      # {"name":"bob","admin":false,"disabled":true}
//   kalo-user [--root DIR] list           # one such line per user
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "password_input.h"
#include "platform/kalo_sys.h"
#include "tool_common.h"
#include "user_line.h"

namespace {

using kalotools::kExitOk;
using kalotools::kExitRefused;
using kalotools::kExitUsage;

constexpr char kProgram[] = "kalo-user";
constexpr char kUsage[] =
    "usage: kalo-user [--root DIR] add NAME [--admin] [--password-stdin] | enable NAME | disable NAME | "
    "show NAME | list";

int Usage(const std::string& message) {
  return kalotools::Message(kProgram, kExitUsage, message + " (" + kUsage + ")");
}

int Refused(const std::string& message) { return kalotools::Message(kProgram, kExitRefused, message); }

int LibraryFailure(const std::string& what) {
  return Refused(what + " failed (error " + std::to_string(ORVEXErrGet()) + ")");
}

int Add(int argc, char** argv, int index) {
  std::string name;
  bool has_name = false, admin = false, password_stdin = false;
  for (; index < argc; ++index) {
    const std::string arg = argv[index];
    if (arg == "--admin") {
      admin = true;
    } else if (arg == "--password-stdin") {
      password_stdin = true;
    } else if (arg.compare(0, 2, "--") == 0 || has_name) {
      return Usage("unexpected argument " + arg);
    } else {
      name = arg;
      has_name = true;
    }
  }
  if (!has_name || name.empty()) return Usage("add needs a user name");
  // Checked here too so that the refusal says why; the library refuses such a name all the same.
  if (name.size() > KALO_USER_NAME_MAX) {
    return Refused("cannot add a user name of " + std::to_string(name.size()) + " bytes: at most " +
                   std::to_string(KALO_USER_NAME_MAX) + " bytes");
  }

  std::string hash;
  if (password_stdin) {
    std::string error;
    if (!kalotools::ReadPasswordHash(stdin, &hash, &error)) return Refused(error);
  }
  if (KALOUserAdd(name.c_str(), admin ? 1 : 0, hash.c_str()) < 0) {
    if (ORVEXErrGet() == ORVEX_ERR_INVALID) return Refused("cannot add " + name + ": exists or bad name");
    return LibraryFailure("adding " + name);
  }
  return kExitOk;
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

}  // namespace

int main(int argc, char** argv) {
  int index = 1;
  std::string error;
  if (!kalotools::TakeRootOption(argc, argv, &index, &error)) return Usage(error);
  if (index >= argc) return Usage("a command is required");
  const std::string command = argv[index++];
  if (command == "add") return Add(argc, argv, index);
  if (command == "list") {
    if (index < argc) return Usage("list takes no arguments");
    return List();
  }
  if (command != "enable" && command != "disable" && command != "show") {
    return Usage("unknown command " + command);
  }
  if (argc - index != 1 || argv[index][0] == '\0') return Usage(command + " needs one user name");
  const std::string name = argv[index];
  if (command == "show") return Show(name);
  return SetDisabled(name, command == "disable");
}
