// Upper-casing for the filters. The library's upper-casing is the one that folds a search, so a filter
// folds exactly as far as the library does; only ASCII texts are upper-cased here, as it would.
#include "session/upper_case.h"

#include <climits>
#include <cstring>

#include "base/log.h"
#include "kalo/kalo_sys.h"

bool UpperCaseText(const char* text, char* buffer, size_t size, bool log) {
  buffer[0] = '\0';
  const int room = size < INT_MAX ? static_cast<int>(size) : INT_MAX;
  // Anything but a result of 0 or more leaves the buffer without a trustworthy text.
  if (ORVEXUnicodeUTF8StrUpper(text, buffer, room) < 0) {
    // A fixed text, kept word for word.
    if (log) KALO_LOG("ORVEXUnicodeUTF8StrUpper failed, str=%s.", text);
    return false;
  }
  // The library promises a NUL-terminated result; never read past the buffer even if it did not.
  buffer[room - 1] = '\0';
  return true;
}

const char* RowUpper::Ascii(const char* text) {
  size_t size = 0;
  for (; size < sizeof small_ - 1; ++size) {
    const char c = text[size];
    if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) break;
    small_[size] = AsciiUpper(c);
  }
  if (text[size] == '\0') {
    small_[size] = '\0';
    return small_;
  }
  if (static_cast<unsigned char>(text[size]) >= 0x80) return nullptr;
  // Longer than the small buffer: the rest goes on in a large one.
  const size_t length = std::strlen(text);
  for (size_t i = size; i < length; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return nullptr;
  }
  large_.resize(length + 1);
  std::memcpy(&large_[0], small_, size);
  for (size_t i = size; i < length; ++i) large_[i] = AsciiUpper(text[i]);
  large_[length] = '\0';
  return large_.data();
}

const char* RowUpper::Of(const char* text, bool log) {
  // The library's upper-casing maps a code point to at most three, and never to more than three
  // times its UTF-8 bytes (U+0390 becomes six bytes), so no row text is too long to be searched.
  const size_t length = std::strlen(text);
  const size_t need = length < (INT_MAX - 1) / 3 ? 3 * length + 1 : INT_MAX;
  char* buffer = small_;
  size_t size = sizeof small_;
  if (need > size) {
    large_.resize(need);
    buffer = &large_[0];
    size = need;
  }
  return UpperCaseText(text, buffer, size, log) ? buffer : nullptr;
}

bool UpperCaseFilter(const std::string& text, char* upper) {
  return UpperCaseText(text.c_str(), upper, kUpperBufferSize);
}
