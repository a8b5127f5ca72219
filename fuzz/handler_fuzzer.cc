// Fuzzes one method of "KALO.Core.CurrentConnection" (KALO_FUZZ_METHOD, one fuzzer per method) through
// the web host's own request path. The first byte of an input picks the caller; the rest is a form,
// parsed as entry.cgi parses its query and body, each value then taken as JSON when it is JSON, and
// the method's handler from the module's table runs with the host's request and response on a
// temporary root. Nothing is signalled (no_signals.h); the checks are what the host and the data rely
// on: exactly one answer with a known code, no work for a caller without the right, no pid signalled
// that the connection log does not hold, and a session file that only ever loses whole lines.
#include <ctype.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fuzz_root.h"
#include "handler_root.h"
#include "host/cgi/form_data.h"
#include "host/host_request.h"
#include "host/host_response.h"
#include "host/param_value.h"
#include "kalo/kalo_sys.h"
#include "module/module.h"
#include "no_signals.h"

#ifndef KALO_FUZZ_METHOD
#error "KALO_FUZZ_METHOD must name the method to fuzz"
#endif

namespace {

struct Caller {
  const char* user;
  bool is_admin;
  bool demo;
};
const Caller kCallers[] = {
    {"admin", true, false},
    {"alice", false, false},
    {"root", true, false},
    {"admin", true, true},
};

KALO::APIHandler handler = nullptr;
const std::string kMethod = KALO_FUZZ_METHOD;
// The methods that end connections change the root; the others only read it.
const bool kChangesRoot = kMethod == "kick_connection" || kMethod == "disable_user";

// Every line of now is a line of before, in the same order.
bool OnlyLostLines(const std::string& before, const std::string& now) {
  size_t at = 0;
  size_t start = 0;
  while (start < now.size()) {
    const size_t end = now.find('\n', start);
    if (end == std::string::npos) return false;  // a torn last line
    const std::string line = now.substr(start, end - start + 1);
    bool found = false;
    while (!found && at < before.size()) {
      const size_t line_end = before.find('\n', at);
      found = before.compare(at, line_end - at + 1, line) == 0;
      at = line_end + 1;
    }
    if (!found) return false;
    start = end + 1;
  }
  return true;
}

const kalofuzz::LoggedConnection* Logged(int pid) {
  for (const kalofuzz::LoggedConnection& c : kalofuzz::LoggedConnections()) {
    if (c.pid != 0 && static_cast<int>(c.pid) == pid) return &c;
  }
  return nullptr;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// A listing's page: no more items than the total, and a user who is no administrator sees only rows
// of their own name (compared without case, as the narrowing compares).
void CheckPage(const Json::Value& data, const Caller& caller) {
  if (!data.isObject() || !data["total"].isIntegral() || !data["items"].isArray() ||
      !data["systime"].isString()) {
    kalofuzz::Fail("%s answered a page of the wrong form", kMethod.c_str());
  }
  if (data["total"].asLargestInt() < static_cast<Json::LargestInt>(data["items"].size())) {
    kalofuzz::Fail("%s gave more items than its total", kMethod.c_str());
  }
  if (caller.is_admin) return;
  for (const Json::Value& item : data["items"]) {
    if (!item["who"].isString() || Upper(item["who"].asString()) != Upper(caller.user)) {
      kalofuzz::Fail("%s showed %s a row of another user", kMethod.c_str(), caller.user);
    }
  }
}

void CheckAnswer(const kalohost::HostResponse& response, const Caller& caller) {
  if (!response.output_enabled()) {
    if (kMethod != "download") kalofuzz::Fail("%s switched the host's output off", kMethod.c_str());
    return;
  }
  using State = kalohost::HostResponse::State;
  if (response.state() == State::kNone) kalofuzz::Fail("%s set no answer", kMethod.c_str());
  if (response.state() == State::kError && response.error_code() != 105 && response.error_code() != 117) {
    kalofuzz::Fail("%s answered the error %d", kMethod.c_str(), response.error_code());
  }
  const bool needs_admin = kMethod != "list_by_user";
  if (needs_admin && !caller.is_admin &&
      (response.state() != State::kError || response.error_code() != 105)) {
    kalofuzz::Fail("%s did not refuse a caller who is no administrator", kMethod.c_str());
  }
  if (response.state() == State::kSuccess && (kMethod == "list" || kMethod == "list_by_user")) {
    CheckPage(response.data(), caller);
  }
}

void CheckSignals(const Caller& caller) {
  for (const kalofuzz::SignalAttempt& attempt : kalofuzz::SignalAttempts()) {
    const kalofuzz::LoggedConnection* logged = Logged(attempt.pid);
    if (logged == nullptr) kalofuzz::Fail("pid %d is not in the connection log", attempt.pid);
    if (!caller.is_admin) kalofuzz::Fail("pid %d held for a caller who is no administrator", attempt.pid);
    // The rows show the user root as admin, and disable_user matches names against the rows.
    const char* shown = strcmp(logged->who, "root") == 0 ? "admin" : logged->who;
    if (kMethod == "disable_user" && (strcmp(shown, caller.user) == 0 || strchr(shown, '\\') != nullptr ||
                                      strchr(shown, '@') != nullptr)) {
      kalofuzz::Fail("pid %d of %s held by disable_user", attempt.pid, logged->who);
    }
  }
  if (!kChangesRoot && !kalofuzz::SignalAttempts().empty()) {
    kalofuzz::Fail("%s held a process", kMethod.c_str());
  }
}

void CheckRoot(const Caller& caller, const std::string& users_before) {
  std::string sessions;
  if (!kalofuzz::ReadFile(kalofuzz::SessionFilePath(), &sessions)) kalofuzz::Fail("the session file is gone");
  if (!OnlyLostLines(kalofuzz::SessionFileContent(), sessions)) {
    kalofuzz::Fail("the session file changed:\n%s", sessions.c_str());
  }
  const bool may_change = kChangesRoot && caller.is_admin;
  if (!may_change && sessions != kalofuzz::SessionFileContent()) {
    kalofuzz::Fail("%s lost sessions", kMethod.c_str());
  }
  if (!may_change || kMethod != "disable_user") {
    if (kalofuzz::UserDatabaseBytes() != users_before) {
      kalofuzz::Fail("%s changed the users", kMethod.c_str());
    }
    return;
  }
  KALO_USER* self = nullptr;
  if (KALOUserGet(caller.user, &self) != 0 || self == nullptr) kalofuzz::Fail("the caller's account is gone");
  if (self->disabled) kalofuzz::Fail("disable_user disabled its caller");
  KALOUserFree(self);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kalofuzz::FuzzRoot();
  kalofuzz::MakeHandlerRoot();
  for (const KALO::APIDescriptor* row = GetAPITable(); row->method != nullptr; ++row) {
    if (kMethod == row->method) handler = row->handler;
  }
  if (handler == nullptr) kalofuzz::Fail("no handler for %s", kMethod.c_str());
  // The report goes to standard output; libFuzzer speaks on stderr.
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) kalofuzz::Fail("cannot silence standard output");
  close(null_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Caller& caller = kCallers[data[0] % (sizeof kCallers / sizeof kCallers[0])];
  kalocgi::FormFields fields;
  // entry.cgi refuses a form it cannot read before any handler runs.
  if (kalocgi::ParseFormData(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), &fields) !=
      kalocgi::FormStatus::kOk) {
    return 0;
  }
  kalohost::CallContext context;
  context.user = caller.user;
  context.is_admin = caller.is_admin;
  context.demo = caller.demo;
  context.session_file = kalofuzz::SessionFilePath();
  kalohost::HostRequest request(context);
  for (const auto& field : fields) {
    if (field.first == "api" || field.first == "version" || field.first == "method") continue;
    request.SetParam(field.first, kalohost::ParseParamValue(field.second));
  }
  const std::string users_before = kalofuzz::UserDatabaseBytes();
  kalofuzz::ClearSignalAttempts();
  kalohost::HostResponse response;
  // Called as is: an exception that escapes the handler is a fault the fuzzer must see.
  handler(&request, &response);
  fflush(stdout);
  CheckAnswer(response, caller);
  CheckSignals(caller);
  CheckRoot(caller, users_before);
  if (kChangesRoot) kalofuzz::ResetHandlerRoot();
  return 0;
}
