// Making outside texts fit for the system log.
#include "sync_log.h"

namespace kalosync {

std::string LogText(const std::string& text) {
  constexpr size_t kMax = 300;
  std::string safe;
  for (size_t i = 0; i < text.size() && i < kMax; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    safe += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  if (text.size() > kMax) safe += "...";
  return safe;
}

}  // namespace kalosync
