// Cookie header parsing after RFC 6265 section 5.4: pairs separated by ';', blanks around them ignored.
#include "host/cgi/cookie.h"

namespace kalocgi {

namespace {

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  // Text that is empty or all blanks must return here, since substr throws when its start is npos.
  if (begin == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Both Set-Cookie values share these attributes, because a browser replaces or drops a cookie only
// when its name, path and domain match.
std::string Attributes(bool secure) {
  return std::string("; Path=/; HttpOnly; SameSite=Strict") + (secure ? "; Secure" : "");
}

}  // namespace

const char* SessionCookieName(bool https) { return https ? kSecureSessionCookie : kSessionCookie; }

bool FindCookie(const std::string& header, const std::string& name, std::string* value) {
  bool found = false;
  size_t start = 0;
  // The bound includes size() itself: "a=1;" gives a last, empty pair at 4, which has no '=' and
  // is skipped, then start becomes 5.
  while (start <= header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    const std::string pair = header.substr(start, end - start);
    // Only the first '=' splits the pair, so "id=ab==" yields "ab==".
    const size_t equals = pair.find('=');
    if (equals != std::string::npos && Trim(pair.substr(0, equals)) == name) {
      std::string text = Trim(pair.substr(equals + 1));
      // A quoted value is allowed by the cookie grammar; the quotes are no part of it.
      if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
      // A second match fails even with an equal value, and clears what the first one stored.
      if (found) {
        value->clear();
        return false;
      }
      found = true;
      *value = text;
    }
    start = end + 1;
  }
  return found;
}

std::string SessionCookie(const std::string& id, bool secure) {
  return std::string(SessionCookieName(secure)) + "=" + id + Attributes(secure);
}

std::string ExpiredSessionCookie(bool secure) {
  return std::string(SessionCookieName(secure)) + "=; Max-Age=0" + Attributes(secure);
}

}  // namespace kalocgi
