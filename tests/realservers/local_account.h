// A local account that exists only for one test: a unique name (kalotest-<random>) and uid, lines of
// the extrausers files (passwd, group, shadow) that a SystemCopy bound over the machine's, so it lives
// only in the test's private mount namespace; on destruction its processes are killed. Every process
// of the account was started by the test's own server, since the name and uid are new.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace synctest {

class LocalAccount {
 public:
  // Adds the account with shell (e.g. /bin/sh) and password, or with none ("*": key or Samba
  // authentication only) when it is empty. Returns null with the reason in *error.
  static std::unique_ptr<LocalAccount> Create(const std::string& shell, std::string* error,
                                              const std::string& password = "",
                                              const std::string& home = "/nonexistent");
  // Locks the account as disabling a user does: a '!' before the password and an account expired
  // since 1970-01-02, which pam_unix refuses for passwords and keys alike.
  bool Lock();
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
