// The error codes that entry.cgi answers with itself, beside the host core's 100 and 101 and the
// modules' own codes. The admin page reacts to each of them.
#pragma once

namespace kalocgi {

constexpr int kErrorInternal = 100;     // something on the server side failed
constexpr int kErrorBadCall = 101;      // no such API, version or method, or a request that names none
constexpr int kErrorNeedsPost = 103;    // a call that changes state came by another request method
constexpr int kErrorNoSession = 106;    // no valid session: missing, stale or expired cookie, disabled user
constexpr int kErrorBadToken = 119;     // the anti-forgery token is missing or wrong
constexpr int kErrorLoginFailed = 400;  // wrong account or password, or a login refused by the lock-out
constexpr int kErrorAccountDisabled = 402;  // the right password of a disabled account
// As the modules use it: login or logout failed since the user database or the session file was unusable.
constexpr int kErrorFailed = 117;

}  // namespace kalocgi
