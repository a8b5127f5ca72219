// The limit on password guessing. Failed logins are counted in the state database per account and
// client address: after settings.login_failures of them, that address is refused for that account for
// a lock-out of settings.lockout_seconds, doubled with each repeat (at most 64 times, at most a day).
// Ten times as many failures from one address over all accounts lock that address out of every account.
// Other addresses are never refused, so a stranger cannot lock an account out everywhere; a login that
// succeeds clears its account's count for its address. An attempt is counted before its password is
// checked, so parallel attempts can never run more checks than the limit allows.
#pragma once

#include <json/value.h>

#include <string>

#include "host/cgi/cgi_settings.h"

namespace kalocgi {

enum class LoginAdmission {
  kAdmitted,
  kRefused,  // locked out: answered as a wrong password, without a check
  kFailed,   // the state database failed (logged)
};

class LoginGuard {
 public:
  LoginGuard(const std::string& root, const CgiSettings& settings);

  // Counts an attempt of account from client, or refuses it while a lock-out lasts.
  LoginAdmission Admit(const std::string& account, const std::string& client);

  // The admitted attempt failed. Returns what this failure locked out, for the audit line:
  // {"seconds": N, "scope": "account" or "address"}, or null when it started no lock-out.
  Json::Value Failed() const;

  // The admitted attempt succeeded: the account's failures from the address are forgotten.
  void Succeeded() const;

 private:
  std::string root_;
  CgiSettings settings_;
  std::string account_key_;
  std::string address_key_;
  std::string client_;
  Json::Value lockout_;
};

}  // namespace kalocgi
