// Column widths from ICU's character properties (East Asian width, general category, bidi control),
// the library the system library already uses for upper-casing; a locale's wcwidth would make the table
// depend on the caller's LANG.
#include "tools/kaloctl/display_width.h"

#include <stdio.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kaloctl {

namespace {

void AppendEscape(const char* format, unsigned int value, TerminalText* out) {
  char escaped[16];
  const int length = snprintf(escaped, sizeof escaped, format, value);
  out->text.append(escaped, static_cast<size_t>(length));
  out->width += static_cast<size_t>(length);
}

size_t ColumnsOf(UChar32 c) {
  const int category = u_charType(c);
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) return 0;
  const int width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

}  // namespace

TerminalText ForTerminal(const std::string& utf8) {
  TerminalText out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const int32_t length = static_cast<int32_t>(utf8.size());
  int32_t at = 0;
  while (at < length) {
    const int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) {
      // U8_NEXT steps over the longest bad sequence; each of its bytes is shown.
      for (int32_t i = start; i < at; ++i) AppendEscape("\\x%02X", bytes[i], &out);
      continue;
    }
    if (u_charType(c) == U_CONTROL_CHAR) {
      AppendEscape("\\x%02X", static_cast<unsigned int>(c), &out);
    } else if (u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL)) {
      AppendEscape("\\u{%X}", static_cast<unsigned int>(c), &out);
    } else {
      out.text.append(utf8, static_cast<size_t>(start), static_cast<size_t>(at - start));
      out.width += ColumnsOf(c);
    }
  }
  return out;
}

}  // namespace kaloctl
