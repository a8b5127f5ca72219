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

// Bytes that are no character, each escaped.
void AppendBytes(const std::string& bytes, TerminalText* out) {
  for (const char byte : bytes) AppendEscape("\\x%02X", static_cast<unsigned char>(byte), out);
}

// One well-formed character, whose bytes are utf8: controls and direction marks escaped, the rest
// kept with its width.
void AppendCharacter(UChar32 c, const std::string& utf8, TerminalText* out) {
  if (u_charType(c) == U_CONTROL_CHAR) {
    AppendEscape("\\x%02X", static_cast<unsigned int>(c), out);
  } else if (u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL)) {
    AppendEscape("\\u{%X}", static_cast<unsigned int>(c), out);
  } else {
    out->text += utf8;
    out->width += ColumnsOf(c);
  }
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
    const std::string read = utf8.substr(static_cast<size_t>(start), static_cast<size_t>(at - start));
    // U8_NEXT steps over the longest bad sequence; each of its bytes is shown.
    if (c < 0) {
      AppendBytes(read, &out);
    } else {
      AppendCharacter(c, read, &out);
    }
  }
  return out;
}

}  // namespace kaloctl
