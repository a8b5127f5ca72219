// The fields come in a fixed order, each after ", KEY: ". The user name comes first and a volume name
// last, and either may hold ", ", so the line is read from both ends: the user runs up to the first
// ", pid: " whose rest reads as the other fields, and the volumes take whatever follows ", volumes: ".
#include "afpstats_report.h"

#include <string.h>

namespace kalosync {

namespace {

constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads count digits of text at *at, leaving *at after them.
bool Number(const std::string& text, size_t* at, size_t min_digits, size_t max_digits, long long* value) {
  size_t digits = 0;
  long long number = 0;
  while (*at < text.size() && digits < max_digits && text[*at] >= '0' && text[*at] <= '9') {
    number = number * 10 + (text[*at] - '0');
    ++*at;
    ++digits;
  }
  *value = number;
  return digits >= min_digits;
}

bool Literal(const std::string& text, size_t* at, const char* literal) {
  const size_t size = strlen(literal);
  if (text.compare(*at, size, literal) != 0) return false;
  *at += size;
  return true;
}

// "Dec 25 19:57:07" (the day may be padded with a blank) in the year that puts it at most a day after
// now, else the year before.
bool LoginTime(const std::string& text, time_t now, time_t* out) {
  if (text.size() < 14) return false;
  int month = -1;
  for (int m = 0; m < 12; ++m) {
    if (text.compare(0, 3, kMonths[m]) == 0) month = m;
  }
  size_t at = 3;
  long long day, hour, minute, second;
  if (month < 0 || !Literal(text, &at, " ")) return false;
  if (at < text.size() && text[at] == ' ') ++at;
  if (!Number(text, &at, 1, 2, &day) || !Literal(text, &at, " ") || !Number(text, &at, 2, 2, &hour) ||
      !Literal(text, &at, ":") || !Number(text, &at, 2, 2, &minute) || !Literal(text, &at, ":") ||
      !Number(text, &at, 2, 2, &second) || at != text.size()) {
    return false;
  }
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  struct tm today;
  if (localtime_r(&now, &today) == nullptr) return false;
  for (int year = today.tm_year; year >= today.tm_year - 1; --year) {
    struct tm tm = {};
    tm.tm_year = year;
    tm.tm_mon = month;
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(hour);
    tm.tm_min = static_cast<int>(minute);
    tm.tm_sec = static_cast<int>(second);
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1)) return false;
    if (t <= now + 86400) {
      *out = t;
      return true;
    }
  }
  return false;
}

// Everything after user: "pid: N, logintime: T, state: S, volumes: V".
bool Rest(const std::string& rest, time_t now, AfpSession* session) {
  size_t at = 0;
  long long pid;
  if (!Number(rest, &at, 1, 9, &pid) || pid <= 0 || !Literal(rest, &at, ", logintime: ")) return false;
  const size_t time_end = rest.find(", state: ", at);
  if (time_end == std::string::npos || !LoginTime(rest.substr(at, time_end - at), now, &session->login)) {
    return false;
  }
  at = time_end + strlen(", state: ");
  const size_t state_end = rest.find(", volumes: ", at);
  if (state_end == std::string::npos || state_end == at) return false;
  session->state = rest.substr(at, state_end - at);
  if (session->state.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos) return false;
  session->volumes = rest.substr(state_end + strlen(", volumes: "));
  if (session->volumes == "-") session->volumes.clear();
  session->pid = static_cast<pid_t>(pid);
  return true;
}

}  // namespace

bool ParseAfpStatsLine(const std::string& line, time_t now, AfpSession* session, std::string* error) {
  static const char kName[] = "name: ";
  static const char kPid[] = ", pid: ";
  if (line.find('\0') != std::string::npos || line.compare(0, strlen(kName), kName) != 0) {
    *error = "a session line that does not start with \"name: \"";
    return false;
  }
  for (size_t pid = line.find(kPid); pid != std::string::npos; pid = line.find(kPid, pid + 1)) {
    AfpSession parsed;
    if (!Rest(line.substr(pid + strlen(kPid)), now, &parsed)) continue;
    parsed.user = line.substr(strlen(kName), pid - strlen(kName));
    if (parsed.user.empty()) break;
    *session = std::move(parsed);
    return true;
  }
  *error = "a session line without a user, a pid, a login time, a state and volumes";
  return false;
}

}  // namespace kalosync
