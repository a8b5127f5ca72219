// Who calls: the session of the request's cookie, checked against the session file, its access-time
// file, the client address it was made for and the user database, which gives the rights afresh on
// every call (a disabled user's session stops at once).
#pragma once

#include <string>

#include "host/cgi/cgi_input.h"
#include "host/cgi/cgi_settings.h"
#include "host/cgi/session_store.h"

namespace kalocgi {

struct Caller {
  WebSession session;
  bool is_admin = false;
};

enum class CallerStatus {
  kOk,
  kNoSession,  // no cookie, or one of no valid session
  kFailed,     // the session file or the user database could not be read
};

// Checks the session of id for a request from client, in the process that owns the session file:
// its line and access-time file, its idle time, its client address and its user, who must be
// enabled. On kOk fills *caller and marks the session as used now. An expired session is ended on
// the way.
CallerStatus CheckSession(const std::string& id, const std::string& client, const CgiSettings& settings,
                          const SessionStore& store, Caller* caller);

// Checks the caller of input by its cookie, with CheckSession or through the root service when this
// process leaves it the privileged steps.
CallerStatus AuthenticateCaller(const CgiInput& input, const CgiSettings& settings, const SessionStore& store,
                                Caller* caller);

}  // namespace kalocgi
