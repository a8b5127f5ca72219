// Who calls: the session of the request's cookie, checked against the session file, its access-time
// file, the client address it was made for and the user database, which gives the rights afresh on
// every call (a disabled user's session stops at once).
#pragma once

#include <string>

#include "cgi_input.h"
#include "cgi_settings.h"
#include "session_store.h"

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

// Checks the caller of input. On kOk fills *caller and marks the session as used now. An expired
// session is ended on the way.
CallerStatus AuthenticateCaller(const CgiInput& input, const CgiSettings& settings, const SessionStore& store,
                                Caller* caller);

}  // namespace kalocgi
