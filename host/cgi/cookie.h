// The session cookie "id": finding it in a Cookie header and the Set-Cookie values that give or end
// it. The cookie is HttpOnly (no script reads it), SameSite=Strict (no other site's page sends it) and
// Secure when the request came over HTTPS.
#pragma once

#include <string>

namespace kalocgi {

constexpr char kSessionCookie[] = "id";

// The value of the first cookie called name in a Cookie header ("a=1; id=xyz"). False when none.
bool FindCookie(const std::string& header, const std::string& name, std::string* value);

// The Set-Cookie value that gives the browser the session id.
std::string SessionCookie(const std::string& id, bool secure);
// The Set-Cookie value that makes the browser drop the session cookie.
std::string ExpiredSessionCookie(bool secure);

}  // namespace kalocgi
