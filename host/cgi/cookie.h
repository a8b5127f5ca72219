// The session cookie: finding it in a Cookie header and the Set-Cookie values that give or end it. The
// cookie is HttpOnly (no script reads it) and SameSite=Strict (no other site's page sends it). Over
// HTTPS it is Secure and named with the __Host- prefix, so the browser takes it only from a secure
// answer of this host, with Path=/ and no Domain: nothing served over plain HTTP can set or replace it.
#pragma once

#include <string>

namespace kalocgi {

constexpr char kSessionCookie[] = "id";               // plain HTTP, on 127.0.0.1 only
constexpr char kSecureSessionCookie[] = "__Host-id";  // HTTPS

// The name of the session cookie for a request that came over HTTPS or not.
const char* SessionCookieName(bool https);

// The value of the cookie called name in a Cookie header ("a=1; id=xyz"). False when there is none, and
// when there are two or more: a service on another port of the same host can set a cookie of the same
// name, and the browser sends both in an order of its own, so neither can be trusted.
bool FindCookie(const std::string& header, const std::string& name, std::string* value);

// The Set-Cookie value that gives the browser the session id.
std::string SessionCookie(const std::string& id, bool secure);
// The Set-Cookie value that makes the browser drop the session cookie.
std::string ExpiredSessionCookie(bool secure);

}  // namespace kalocgi
