// Internal: strict UTF-8 validation, shared by the upper-casing, the HTML escaping and the user names.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <unicode/utf8.h>

namespace kalosys {

// The number of bytes of the sequence at text[i] (i < length), with *valid false when they are
// ill-formed: a stray trail byte, an overlong form, a surrogate, a code point past U+10FFFF or a sequence
// cut short. An ill-formed sequence is its maximal subpart, so each one stands for one U+FFFD.
inline int Utf8Next(const uint8_t* text, int32_t i, int32_t length, bool* valid) {
  int32_t start = i;
  UChar32 c;
  U8_NEXT(text, i, length, c);
  *valid = c >= 0;
  return i - start;
}

// True when the length bytes of text are well-formed UTF-8.
inline bool IsValidUtf8(const char* text, size_t length) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  if (length > INT32_MAX) return false;
  for (int32_t i = 0, n = static_cast<int32_t>(length); i < n;) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    bool valid;
    i += Utf8Next(bytes, i, n, &valid);
    if (!valid) return false;
  }
  return true;
}

}  // namespace kalosys
