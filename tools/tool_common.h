// Pieces every tool shares: the exit codes, one-line messages, the --root option, number and time
// text checks.
#pragma once

#include <string>

namespace kalotools {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;  // the data refuses the request: unknown user, bad value
constexpr int kExitUsage = 2;

// Prints "<program>: <message>" as one line on stderr and returns code.
int Message(const char* program, int code, const std::string& message);

// Takes a leading "--root DIR" off the arguments and sets KALO_ROOT from it, before any library call.
// *index is the first argument after the program name, moved past the option. Returns false with the
// reason in *error.
bool TakeRootOption(int argc, char** argv, int* index, std::string* error);

// A decimal number of 0 to 4294967295 with no sign, space or other character.
bool ParseUnsigned(const std::string& text, unsigned int* value);

// True when text has the log's time form "YYYY/MM/DD HH:MM:SS" with fields in their ranges.
bool IsTimeText(const std::string& text);

// Milliseconds of the monotonic clock, for deadlines and intervals.
long long MonotonicMs();

}  // namespace kalotools
