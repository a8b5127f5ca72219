// The history's retention settings. Read as any state file (never through a link); the values are
// bounded so that no setting overflows the arithmetic of the retention.
#include "history_settings.h"

#include <stdlib.h>
#include <syslog.h>

#include <string>

#include "file_io.h"
#include "root.h"

namespace kalosys {

namespace {

// Turns etc/history.conf into retention limits in days and bytes, all or nothing. The defaults go
// into the caller's struct first; the text is parsed into a separate one, copied over only when no
// line was refused. A key the file leaves out keeps its default.
constexpr long long kMostDays = 100000;
// Shifted left by 20 into bytes, this gives 2^50, well inside a long long.
constexpr long long kMostMib = 1ll << 30;

std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The whole number of text from 1 to most, or 0.
long long Number(const std::string& text, long long most) {
  // At most 12 digits, so strtoll cannot overflow; a sign fails the digit check, so "-5" gives 0,
  // which ParseLines refuses.
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  const long long value = strtoll(text.c_str(), nullptr, 10);
  return value >= 1 && value <= most ? value : 0;
}

// A repeated key takes its last value. On false, settings may already hold values from earlier
// lines.
bool ParseLines(const std::string& text, HistorySettings* settings) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // Cut before trimming: "keep_days = 30 # x" leaves "keep_days = 30".
    line = Trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return false;
    const std::string key = Trimmed(line.substr(0, equals));
    const std::string value = Trimmed(line.substr(equals + 1));
    if (key == "keep_days") {
      settings->keep_days = Number(value, kMostDays);
      if (settings->keep_days == 0) return false;
    } else if (key == "keep_mib") {
      const long long mib = Number(value, kMostMib);
      if (mib == 0) return false;
      settings->keep_bytes = mib << 20;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

void ReadHistorySettings(HistorySettings* settings) {
  *settings = HistorySettings();
  const std::string path = RootPath("etc/history.conf");
  std::string text;
  const int read = ReadStateFile(path.c_str(), &text);
  if (read == 0) return;
  HistorySettings parsed;
  if (read < 0 || !ParseLines(text, &parsed)) {
    // The figures in this message are written out, so they must change with the defaults in
    // HistorySettings.
    syslog(LOG_ERR, "kalosys: cannot use %s; the history keeps 90 days and 256 MiB", path.c_str());
    return;
  }
  *settings = parsed;
}

}  // namespace kalosys
