// One run of entry.cgi from request to answer. The order of the checks:
//   1. the request can be read and names an API, a version and a method (else 101);
//   2. "login" is served without a session (POST only, 103);
//   3. the call exists: the login API's own methods or a module's (else 101);
//   4. the cookie names a valid session of an enabled user (else 106);
//   5. a call that changes state came by POST (else 103) with the session's token (else 119);
//   6. the call runs; a module's answer is written by the host, or by the handler itself.
// Every call that changes state leaves an audit line, written before the answer goes out.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/cgi/cgi_input.h"
#include "host/cgi/request_source.h"

namespace kalohost {
class ApiHost;
}

namespace kalocgi {

// The modules of the module folder, loaded on first use and kept for the life of the process; a
// folder that cannot be read is tried again on the next call.
class ModuleHost {
 public:
  ModuleHost();
  ~ModuleHost();
  // The loaded modules, or null (logged) when the folder cannot be read.
  const kalohost::ApiHost* Get();

 private:
  std::unique_ptr<kalohost::ApiHost> host_;
};

// Serves one request of source on standard output. Everything of the request lives in this call
// only; the library's last error is cleared first. Never throws.
void ServeRequest(RequestSource* source, ModuleHost* modules);

// Where the host's answer goes, as one text; empty: standard output.
using AnswerSink = std::function<void(const std::string& text)>;
// Called when a handler takes standard output to write the response itself, before it writes.
using OutputTaken = std::function<void()>;

// Whether a login may go on, or is refused at once since too many are in progress.
enum class LoginAdmit { kGoOn, kTooMany };

// True when the request read is a call of the login method, which alone may wait out a delay.
bool IsLoginRequest(InputStatus status, const CgiInput& input);

// Serves a request already read, its answer to sink. A login (IsLoginRequest) needs no modules and
// writes nothing to standard output, so it may be served on a thread of its own. Returns the answer's
// code (0 for success). Never throws.
int ServeReadRequest(InputStatus status, const CgiInput& input, ModuleHost* modules, const AnswerSink& sink,
                     LoginAdmit admit, const OutputTaken& taken = OutputTaken());

// Serves the request of the environment and standard input on standard output. Never throws.
void ServeCgiRequest();

}  // namespace kalocgi
