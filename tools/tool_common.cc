// Shared helpers of the tools.
#include "tool_common.h"

#include <time.h>

namespace kalotools {

// Independent helpers without shared state: two check text strictly, byte by byte and regardless
// of locale, and one reads a clock. ParseUnsigned sets its result only on success.
bool ParseUnsigned(const std::string& text, unsigned int* value) {
  // Ten digits reach at most 9999999999, which number holds without overflow, so the range test
  // after the loop is reliable. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return false;
  unsigned long long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number > 0xffffffffull) return false;
  *value = static_cast<unsigned int>(number);
  return true;
}

bool IsTimeText(const std::string& text) {
  static const char kForm[] = "dddd/dd/dd dd:dd:dd";
  if (text.size() != sizeof(kForm) - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return false;
  }
  // Reads two digits already verified by the loop: "07" gives 0 * 10 + 7 = 7. Days are checked
  // against 31 whatever the month.
  auto field = [&text](size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  const int month = field(5), day = field(8), hour = field(11), minute = field(14), second = field(17);
  // A leap second may stand at :60.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 60;
}

long long MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 2 s and 345678901 ns give 2000 + 345 = 2345; the fraction is cut off, not rounded.
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace kalotools
