// Upper-casing through the system library, which the search and user filters rest on: a search text
// or name into room of a fixed size, a row's texts into room of their own size, and ASCII texts here
// as the library would do them.
#pragma once

#include <cstddef>
#include <string>

// Room for the upper-cased form of a search text or name; a longer one is refused. A row's texts are
// upper-cased into room of their own size, so every row text can be searched.
constexpr int kUpperBufferSize = 4587;

// Upper-cases text into buffer of size bytes through the library; false (with its fixed message when
// log) when the library cannot, and buffer then holds no usable text.
bool UpperCaseText(const char* text, char* buffer, size_t size, bool log = true);
// Upper-cases a filter text or name into upper (kUpperBufferSize bytes, zero-filled by the caller);
// false, with the message the list filters log, when the library cannot.
bool UpperCaseFilter(const std::string& text, char* upper);
// An ASCII letter upper-cased; every other byte as it is.
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The upper-cased form of one row text, in a buffer that fits it.
class RowUpper {
 public:
  // Through the library; null (with the list filters' message when log) when it cannot.
  const char* Of(const char* text, bool log);
  // An ASCII text upper-cased as the library does it (a-z to A-Z, nothing else, in its root locale);
  // null for any other text.
  const char* Ascii(const char* text);

 private:
  char small_[kUpperBufferSize];
  std::string large_;
};
