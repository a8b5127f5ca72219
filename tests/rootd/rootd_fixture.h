// The fixture of the root service's tests: a temporary root with an administrator ("admin") and a
// user ("bob"), kalo-rootd serving it on a socket in a temporary folder of root's with "nobody" as the
// web user, and calls made by a forked child that has dropped to the uid and gid asked for.
#pragma once

#include <gtest/gtest.h>
#include <json/value.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "kalo_test_support.h"

namespace rootdtest {

constexpr uid_t kNobody = 65534;
constexpr char kAdminPassword[] = "admin-secret";
constexpr char kBobPassword[] = "bob-secret";
constexpr char kClient[] = "192.0.2.7";

// The text a peer got back: empty when the service closed without an answer.
struct Reply {
  std::string text;
  Json::Value answer;  // the parsed answer, null when there was none or it is no JSON
  int code() const { return answer.isObject() && answer["code"].isInt() ? answer["code"].asInt() : -1; }
};

class RootdTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Settings of the service's environment beyond the fixture's own; a test class may add some.
  virtual std::vector<kalotest::EnvChange> ServiceSettings() const { return {}; }

  // Runs a tool of the build on the root; fails the test unless it exits 0.
  void Tool(const std::string& name, const std::vector<std::string>& args,
            const std::string& input = "") const;

  // Sends request (its text as given, a line feed added) as uid and gid and reads the answer.
  Reply Send(const std::string& request, uid_t uid = kNobody, gid_t gid = kNobody) const;
  Reply Send(const Json::Value& request) const;

  // Logs account in from kClient and returns the session's id (empty on failure).
  std::string Login(const std::string& account, const std::string& password) const;

  // The "session" member of a privileged verb.
  static Json::Value SessionMember(const std::string& id, const std::string& client = kClient);

  kalotest::TempRoot root_;
  std::unique_ptr<kalotest::SyslogCapture> log_;
  std::string socket_folder_;
  std::string socket_path_;
  pid_t service_pid_ = -1;
};

// Parses text as JSON; null when it is none.
Json::Value ParseJson(const std::string& text);

}  // namespace rootdtest
