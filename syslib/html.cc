// HTML escaping for the report. No system call. & < > " ' become entities (&#39; for the apostrophe,
// which HTML 4 lacks a name for), every ill-formed UTF-8 sequence and every NUL becomes U+FFFD, so the
// result is always well-formed UTF-8 that HTML parsers read as written; line feeds become <br> only when
// asked. Other control characters are kept.
#include <stdint.h>

#include <string>

#include "platform/kalo_sys.h"
#include "utf8.h"

namespace WebUtils {

std::string EncodeHtml(const std::string& text, bool convert_newlines) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t i = 0;
  while (i < text.size()) {
    uint8_t c = bytes[i];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\0':
        out += kReplacement;
        break;
      case '\n':
        out += convert_newlines ? "<br>" : "\n";
        break;
      default:
        if (c < 0x80) {
          out.push_back(static_cast<char>(c));
        } else {
          // A sequence is at most 4 bytes, so the decoder never needs to see more.
          size_t left = text.size() - i;
          int32_t window = left < 4 ? static_cast<int32_t>(left) : 4;
          bool valid;
          int step = kalosys::Utf8Next(bytes + i, 0, window, &valid);
          if (valid) {
            out.append(text, i, static_cast<size_t>(step));
          } else {
            out += kReplacement;
          }
          i += static_cast<size_t>(step);
          continue;
        }
    }
    ++i;
  }
  return out;
}

}  // namespace WebUtils
