// Pieces the tools share beside the programs' common ones (cli/program.h): number and time text checks,
// the monotonic clock.
#pragma once

#include <string>

#include "cli/program.h"

namespace kalotools {

// A decimal number of 0 to 4294967295 with no sign, space or other character.
bool ParseUnsigned(const std::string& text, unsigned int* value);

// True when text has the log's time form "YYYY/MM/DD HH:MM:SS" with fields in their ranges.
bool IsTimeText(const std::string& text);

// Milliseconds of the monotonic clock, for deadlines and intervals.
long long MonotonicMs();

}  // namespace kalotools
