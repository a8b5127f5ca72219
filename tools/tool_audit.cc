// The caller's name comes from the password database by the real user ID, so a tool run under sudo
// names the administrator's effective account, root; an ID without an entry is written as its number.
#include "tool_audit.h"

#include <json/writer.h>
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kalo/kalo_sys_admin.h"
#include "tool_common.h"

namespace kalotools {

namespace {

std::string UnixUser() {
  const uid_t uid = getuid();
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return std::to_string(uid);
}

}  // namespace

bool AuditToolAction(const char* program, const char* command, const Json::Value& asked, int code, int ended,
                     const std::string& named_caller) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  const std::string asked_text =
      Json::writeString(builder, asked.isObject() ? asked : Json::Value(Json::objectValue));
  const std::string caller = named_caller.empty() ? UnixUser() : named_caller;
  KALO_AUDIT_ENTRY entry = {};
  entry.caller = caller.c_str();
  entry.client = "local";
  entry.through = program;
  entry.api = program;
  entry.method = command;
  entry.asked = asked_text.c_str();
  entry.code = code;
  entry.ended = ended;
  if (KALOAuditWrite(&entry) == 0) return true;
  const int error = ORVEXErrGet();
  fprintf(stderr, "%s: %s %s, but its audit line cannot be written to %s/var/audit.log (error %d)\n", program,
          command, code == 0 ? "was done" : "failed", KALORootDir(), error);
  return false;
}

int ExitAfterAudit(int exit_code, bool audited) {
  return !audited && exit_code == kExitOk ? kExitRefused : exit_code;
}

int FailureCode(int exit_code) {
  const int error = ORVEXErrGet();
  return error != 0 ? error : exit_code;
}

}  // namespace kalotools
