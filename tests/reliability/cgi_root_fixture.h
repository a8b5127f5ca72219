// The fixture of the tests that drive entry.cgi on one root: users with passwords made with kalo-user,
// logins through entry.cgi, and the session file read back as whole records.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cgi_runner.h"
#include "session_lines.h"
#include "temp_root.h"

namespace kalorel {

class CgiRootTest : public ::testing::Test {
 protected:
  // Makes the users of Users(); "admin" is made an administrator.
  void SetUp() override;
  virtual std::vector<std::string> Users() const = 0;

  static std::string Password(const std::string& user) { return user + "-Secret-9"; }

  // Logs user in from address; a failure is reported and gives an empty login.
  CgiLogin LogIn(const std::string& user, const std::string& address);

  // The session file's records by id; every line must be one whole record, each id once.
  std::map<std::string, SessionRecord> Sessions() const;

  bool HasAccessFile(const std::string& id) const;

  kalotest::TempRoot root_;
};

}  // namespace kalorel
