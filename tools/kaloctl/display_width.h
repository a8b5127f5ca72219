// Texts as a terminal shows them: the columns each takes, and a safe form of texts from the data.
#pragma once

#include <string>

namespace kaloctl {

// A text made safe for a terminal and the number of columns it takes there.
struct TerminalText {
  std::string text;
  size_t width = 0;
};

// UTF-8 text as shown: East Asian wide and fullwidth characters take two columns, combining marks and
// other zero-width characters none, the rest one. Bytes that are no UTF-8, control characters and
// bidirectional controls come out as \xNN or \u{N}, since a user's name or a share's description must
// not move the cursor, recolour the terminal or reorder the line.
TerminalText ForTerminal(const std::string& utf8);

}  // namespace kaloctl
