// The settings of entry.cgi, from its environment (the web server's configuration sets them): how long
// an idle session lives and how long a failed login takes. A value that is missing or out of range
// gives the default, so a typo cannot switch the idle timeout off.
#pragma once

namespace kalocgi {

struct CgiSettings {
  long long idle_timeout_seconds = 15 * 60;  // KALO_SESSION_IDLE_SECONDS, 1 to 30 days' worth
  long long login_fail_ms = 1000;            // KALO_LOGIN_FAIL_MS, 0 to 10000: least time of a failed login
};

CgiSettings ReadCgiSettings();

}  // namespace kalocgi
