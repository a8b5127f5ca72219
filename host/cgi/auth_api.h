// The login API that entry.cgi serves itself, "KALO.API.Auth" version 1:
//   "login"  (POST, no session): "account" and "passwd" -> {"token","user","is_admin"} and the cookie;
//   "logout" (POST with the token): ends the caller's session -> null, and drops the cookie;
//   "info"   (session): {"user","is_admin","token"}, so a reloaded page picks its session up again.
// A wrong password, an unknown account and a login refused by the lock-out of LoginGuard give the same
// answer (400) after the same least time. A disabled account gets that answer too, unless the password
// was right: then it is told that the account is disabled (402), after the same least time.
#pragma once

#include <string>

#include "host/cgi/caller.h"
#include "host/cgi/cgi_input.h"
#include "host/cgi/cgi_output.h"
#include "host/cgi/cgi_settings.h"
#include "host/cgi/form_data.h"
#include "host/cgi/session_store.h"

namespace kalocgi {

// A login's request in plain values, as entry.cgi reads it or the root service receives it.
struct LoginRequest {
  std::string account;
  std::string password;
  std::string client;  // the request's address
  std::string agent;   // the raw User-Agent
};

// What a login gave: code 0 with the new session and the user's rights, else the answer's error code
// and the lock-out that this failure started (null for none).
struct LoginResult {
  int code = 0;
  WebSession session;
  bool is_admin = false;
  Json::Value locked_out;
};

// The login itself, in the process that owns the root's state: the lock-out, the password check, the
// least time of a failure and, on success, the new session. Expired sessions are removed first.
void RunLogin(const LoginRequest& request, const CgiSettings& settings, const std::string& root,
              SessionStore* store, LoginResult* result);

// Ends the session of id and the sessions idle for longer than the timeout. False when the line could
// not be removed.
bool RunLogout(const std::string& id, const CgiSettings& settings, const SessionStore& store);

struct LoginOutcome {
  std::string user;        // the user's name once logged in, else empty
  Json::Value locked_out;  // the lock-out that this failure started, else null
};

// Logs the account in: through the root service when this process leaves it the privileged steps,
// else with RunLogin.
void AuthLogin(const CgiInput& input, const FormFields& params, const CgiSettings& settings,
               const std::string& root, SessionStore* store, HostAnswer* answer, LoginOutcome* outcome);

// Ends the caller's session, and the sessions that have been idle for longer than the timeout (through
// the root service when it is in use).
void AuthLogout(const CgiInput& input, const Caller& caller, const CgiSettings& settings,
                const SessionStore& store, HostAnswer* answer);

void AuthInfo(const Caller& caller, HostAnswer* answer);

// The text of a login parameter: a JSON string's value (the page JSON-encodes every parameter), else
// the text as sent, so a password such as 1234 stays the text it was typed as.
std::string LoginText(const FormFields& params, const std::string& name);

// True for an account name worth looking up: 1 to 64 bytes, no control character and no '/'.
bool IsPlausibleAccount(const std::string& account);

}  // namespace kalocgi
