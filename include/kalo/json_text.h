// A text as a JSON string, the bytes jsoncpp's writer gives with non-ASCII escaped: shared by the
// host's compact writer and the module's answers written straight as text, so that both give the
// same bytes.
#pragma once

#include <stddef.h>

#include <string>

namespace kalo {

namespace json_text_detail {

// The code point of the UTF-8 sequence at *s, moving *s to its last byte; U+FFFD for a sequence that is
// cut short, too long for its value or a surrogate, as jsoncpp's writer reads it.
inline unsigned int NextCodePoint(const char** s, const char* end) {
  constexpr unsigned int kReplacement = 0xFFFD;
  const char* p = *s;
  const unsigned int first = static_cast<unsigned char>(p[0]);
  auto follow = [p](int i) { return static_cast<unsigned int>(static_cast<unsigned char>(p[i])) & 0x3F; };
  if (first < 0x80) return first;
  if (first < 0xE0) {
    if (end - p < 2) return kReplacement;
    const unsigned int point = ((first & 0x1F) << 6) | follow(1);
    *s += 1;
    return point < 0x80 ? kReplacement : point;
  }
  if (first < 0xF0) {
    if (end - p < 3) return kReplacement;
    const unsigned int point = ((first & 0x0F) << 12) | (follow(1) << 6) | follow(2);
    *s += 2;
    if (point >= 0xD800 && point <= 0xDFFF) return kReplacement;
    return point < 0x800 ? kReplacement : point;
  }
  if (first < 0xF8) {
    if (end - p < 4) return kReplacement;
    const unsigned int point = ((first & 0x07) << 18) | (follow(1) << 12) | (follow(2) << 6) | follow(3);
    *s += 3;
    return point < 0x10000 ? kReplacement : point;
  }
  return kReplacement;
}

inline void AppendEscape(unsigned int unit, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  const char text[6] = {'\\',
                        'u',
                        kHex[(unit >> 12) & 0xF],
                        kHex[(unit >> 8) & 0xF],
                        kHex[(unit >> 4) & 0xF],
                        kHex[unit & 0xF]};
  out->append(text, sizeof text);
}

}  // namespace json_text_detail

// Appends text, quoted and escaped, to out.
inline void AppendJsonString(const char* text, size_t size, std::string* out) {
  out->push_back('"');
  const char* end = text + size;
  const char* plain = text;  // the start of the bytes still to copy as they are
  for (const char* c = text; c != end; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') continue;
    out->append(plain, c);
    switch (byte) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default: {
        unsigned int point = json_text_detail::NextCodePoint(&c, end);
        if (point < 0x10000) {
          json_text_detail::AppendEscape(point, out);
        } else {
          point -= 0x10000;
          json_text_detail::AppendEscape(0xD800 + ((point >> 10) & 0x3FF), out);
          json_text_detail::AppendEscape(0xDC00 + (point & 0x3FF), out);
        }
      }
    }
    plain = c + 1;
  }
  out->append(plain, end);
  out->push_back('"');
}

inline void AppendJsonString(const std::string& text, std::string* out) {
  AppendJsonString(text.data(), text.size(), out);
}

}  // namespace kalo
