// The settings of entry.cgi, from its environment (the web server's configuration sets them): how long
// an idle session lives, how long a failed login takes and how many failures lock a login out. A value that
// is missing or out of range gives the default, so a typo cannot switch the idle timeout off.
#pragma once

namespace kalocgi {

struct CgiSettings {
  long long idle_timeout_seconds = 15 * 60;  // KALO_SESSION_IDLE_SECONDS, 1 to 30 days' worth
  long long login_fail_ms = 1000;            // KALO_LOGIN_FAIL_MS, 0 to 10000: least time of a failed login
  // KALO_LOGIN_FAILURES, 1 to 1000: failures of one account from one address before a lock-out; ten
  // times as many over all accounts lock the address out of every account.
  long long login_failures = 10;
  long long lockout_seconds = 60;  // KALO_LOGIN_LOCKOUT_SECONDS, 1 to 86400: the first lock-out
};

CgiSettings ReadCgiSettings();

}  // namespace kalocgi
