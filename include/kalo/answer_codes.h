// The error codes of the web API's answers, for the host, entry.cgi and the modules alike; the admin
// page reacts to each of them.
#pragma once

namespace KALO {

constexpr int kErrorInternal = 100;      // a handler or the server failed without an answer of its own
constexpr int kErrorNoSuchMethod = 101;  // no module serves this API, version and method, or none is named
constexpr int kErrorNeedsPost = 103;     // a call that changes state came by another request method
constexpr int kErrorNotAdmin = 105;      // the method is for administrators only
constexpr int kErrorNoSession = 106;     // no valid session: missing, stale or expired cookie, disabled user
constexpr int kErrorFailed = 117;        // the work failed: a store or a source could not be used
constexpr int kErrorBadToken = 119;      // the anti-forgery token is missing or wrong
constexpr int kErrorLoginFailed = 400;   // wrong account or password, or a login refused by the lock-out
constexpr int kErrorAccountDisabled = 402;  // the right password of a disabled account

}  // namespace KALO
