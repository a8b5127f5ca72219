// Secrets of the web sessions: session ids and anti-forgery tokens, made from the kernel's random
// source, and their checks. Both are 43 characters of [A-Za-z0-9_-] (32 random bytes, base64url).
#pragma once

#include <string>

namespace kalocgi {

// A new secret text. False when the random source failed (nothing else is used in its place).
bool NewSecretText(std::string* text);

// True when text has the form of a session id: 32 to 128 characters of [A-Za-z0-9_-]. Only such ids
// are looked up, so a cookie can never carry a quote, a slash or a line end into a file name or line.
bool IsSessionId(const std::string& text);

// Compares a and b in a time that depends on their lengths only, not on where they differ.
bool ConstantTimeEqual(const std::string& a, const std::string& b);

}  // namespace kalocgi
