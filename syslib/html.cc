// HTML escaping for the report. No system call. & < > " ' become entities (&#39; for the apostrophe,
// which HTML 4 lacks a name for), every ill-formed UTF-8 sequence and every NUL becomes U+FFFD, so the
// result is always well-formed UTF-8 that HTML parsers read as written; line feeds become <br> only when
// asked. Other control characters are kept.
#include <stdint.h>

#include <string>

#include "kalo/kalo_sys.h"
#include "utf8.h"

namespace WebUtils {

std::string EncodeHtml(const std::string& text, bool convert_newlines) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // Bytes kept as they are, most of a text, are copied in runs rather than one by one.
  size_t run = 0;
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t c = bytes[i];
    const char* entity = nullptr;
    size_t step = 1;
    switch (c) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&#39;";
        break;
      case '\0':
        entity = kReplacement;
        break;
      case '\n':
        if (convert_newlines) entity = "<br>";
        break;
      default:
        if (c >= 0x80) {
          // A sequence is at most 4 bytes, so the decoder never needs to see more.
          size_t left = text.size() - i;
          int32_t window = left < 4 ? static_cast<int32_t>(left) : 4;
          bool valid;
          step = static_cast<size_t>(kalosys::Utf8Next(bytes + i, 0, window, &valid));
          if (!valid) entity = kReplacement;
        }
        break;
    }
    if (entity != nullptr) {
      out.append(text, run, i - run);
      out += entity;
      run = i + step;
    }
    i += step;
  }
  out.append(text, run, text.size() - run);
  return out;
}

}  // namespace WebUtils
