// Settings from the environment, each a decimal number within its range.
#include "host/cgi/cgi_settings.h"

#include <errno.h>
#include <stdlib.h>

namespace kalocgi {

namespace {

long long ReadNumber(const char* name, long long low, long long high, long long fallback) {
  const char* text = getenv(name);
  // strtoll would skip leading spaces and accept a sign, so the first character must be a digit: "
  // 60" and "+60" give the fallback.
  if (text == nullptr || text[0] < '0' || text[0] > '9') return fallback;
  char* end = nullptr;
  errno = 0;
  const long long value = strtoll(text, &end, 10);
  // errno shows a number too large for long long, and *end shows trailing text, so "60s" gives the
  // fallback instead of 60. A value outside the range is replaced too, not moved to the nearest
  // bound.
  if (errno != 0 || *end != '\0' || value < low || value > high) return fallback;
  return value;
}

}  // namespace

// The initializers in CgiSettings serve as the fallbacks, so a default is changed there and not
// here.
CgiSettings ReadCgiSettings() {
  CgiSettings settings;
  settings.idle_timeout_seconds =
      ReadNumber("KALO_SESSION_IDLE_SECONDS", 1, 30LL * 24 * 3600, settings.idle_timeout_seconds);
  settings.login_fail_ms = ReadNumber("KALO_LOGIN_FAIL_MS", 0, 10000, settings.login_fail_ms);
  settings.login_failures = ReadNumber("KALO_LOGIN_FAILURES", 1, 1000, settings.login_failures);
  settings.lockout_seconds = ReadNumber("KALO_LOGIN_LOCKOUT_SECONDS", 1, 86400, settings.lockout_seconds);
  settings.logins_at_once = ReadNumber("KALO_LOGINS_AT_ONCE", 1, 1024, settings.logins_at_once);
  settings.logins_per_address = ReadNumber("KALO_LOGINS_PER_ADDRESS", 1, 1024, settings.logins_per_address);
  return settings;
}

}  // namespace kalocgi
