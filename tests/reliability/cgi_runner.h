// entry.cgi run directly as a CGI program (RFC 3875): the meta-variables a web server would set, the
// form body on standard input, and the answer's header lines and JSON envelope read back. Lets tests
// drive the real host by the hundred, in parallel, without a web server in between.
#pragma once

#include <json/value.h>

#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace kalorel {

struct CgiCall {
  std::string request_method = "POST";
  std::string query;   // QUERY_STRING
  std::string body;    // the form body of a POST
  std::string cookie;  // HTTP_COOKIE; none when empty
  std::string token;   // HTTP_X_KALO_TOKEN; none when empty
  std::string remote_addr = "127.0.0.1";
  std::vector<kalotest::EnvChange> env;  // more environment, e.g. KALO_LOCK_TIMEOUT_MS
};

struct CgiReply {
  kalotest::RunResult run;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool json = false;
  Json::Value envelope;

  // 0 for a success envelope, the error code for an error envelope, -1 for no envelope.
  int code() const;
  const Json::Value& data() const { return envelope["data"]; }
  // The value of the cookie name set by the answer, or "".
  std::string SetCookie(const std::string& name) const;
  std::string Describe() const { return run.Describe(); }
};

// Runs the build's entry.cgi on root.
CgiReply RunCgi(const std::string& root, const CgiCall& call);

// A form body: api, version 1, method, then the parameters (their texts as the page sends them).
std::string FormBody(const std::string& api, const std::string& method,
                     const std::vector<std::pair<std::string, std::string>>& params = {});

// A logged-in caller of entry.cgi.
struct CgiLogin {
  std::string user;
  std::string id;
  std::string token;
  std::string remote_addr;
};

// Logs account in from remote_addr; false (with the reply in *reply) when it fails.
bool CgiLoginAs(const std::string& root, const std::string& account, const std::string& password,
                const std::string& remote_addr, CgiLogin* login, CgiReply* reply = nullptr);

// A call of the login's session: its cookie and, for a POST, its token.
CgiCall SessionCall(const CgiLogin& login, const std::string& api, const std::string& method,
                    const std::vector<std::pair<std::string, std::string>>& params = {},
                    const std::string& request_method = "POST");

}  // namespace kalorel
