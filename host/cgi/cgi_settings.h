// The settings of entry.cgi, from its environment (the web server's configuration sets them): how long
// an idle session lives, how long a failed login takes, how many failures lock a login out and how many
// logins may be in progress. A value that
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
  // Logins in progress (their failure delay included): KALO_LOGINS_AT_ONCE, 1 to 1024, in total, and
  // KALO_LOGINS_PER_ADDRESS, 1 to 1024, from one client address. Past either a login is refused at once.
  long long logins_at_once = 16;
  long long logins_per_address = 4;
};

CgiSettings ReadCgiSettings();

}  // namespace kalocgi
