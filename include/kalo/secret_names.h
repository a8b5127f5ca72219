// Which parameter names hold secrets, for everything that writes asked parameters down (the audit
// lines of entry.cgi, kalo-webapi and the tools, and the library's own bound on them): such a value is
// left out by its name, whatever it holds.
#pragma once

#include <string>

namespace kalo {

// True for "id" and "cookie", and for any name holding "pass", "token", "secret", "sid" or "hash", in
// any ASCII letter case ("passwd", "X-Kalo-Token", "password_hash").
inline bool IsSecretName(const std::string& name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "id" || lower == "cookie") return true;
  for (const char* part : {"pass", "token", "secret", "sid", "hash"}) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace kalo
