// A local account that exists only for one test: a unique name (kalotest-<random>), no password
// (key or Samba authentication only), and on destruction its processes killed and the account and
// its group removed. Every process of the account was started by the test's own server, since the
// name is new.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace synctest {

class LocalAccount {
 public:
  // Adds the account with shell (e.g. /bin/sh). Returns null with the reason in *error.
  static std::unique_ptr<LocalAccount> Create(const std::string& shell, std::string* error);
  ~LocalAccount();
  LocalAccount(const LocalAccount&) = delete;
  LocalAccount& operator=(const LocalAccount&) = delete;

  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  // Kills the account's processes and waits (at most timeout_ms) until none is left.
  bool EndProcesses(int timeout_ms);

 private:
  LocalAccount(const std::string& name, uid_t uid) : name_(name), uid_(uid) {}
  const std::string name_;
  const uid_t uid_;
};

}  // namespace synctest
