// The logins the service serves at once: each waits out its failure delay in a child of its own, so
// they are bounded per client address and in total, and one past a bound is refused at once, as a
// wrong password is answered, its password unchecked. Logins are known to be in progress once their
// attempt is counted, which happens before the check and the delay.
#include <json/value.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "rootd_fixture.h"

namespace rootdtest {
namespace {

class RootdLoginBoundTest : public RootdTest {
 protected:
  std::vector<kalotest::EnvChange> ServiceSettings() const override {
    // Long enough a delay that the logins made to wait are still waiting while the others come.
    return {{"KALO_LOGIN_FAIL_MS", "4000"}, {"KALO_LOGINS_AT_ONCE", "3"}, {"KALO_LOGINS_PER_ADDRESS", "2"}};
  }

  Json::Value LoginRequest(const std::string& password, const std::string& client) const {
    Json::Value login(Json::objectValue);
    login["verb"] = "login";
    login["account"] = "admin";
    login["passwd"] = password;
    login["client"] = client;
    return login;
  }

  // The attempts counted for client over all accounts (the "*" row), 0 when none.
  long long Counted(const std::string& client) const {
    sqlite3* db = nullptr;
    long long count = 0;
    if (sqlite3_open_v2(root_.Path("var/cgi-state/state.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      sqlite3_busy_timeout(db, 10000);
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT failures FROM login_failures WHERE account = '*' AND client = ?1",
                             -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, client.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) == SQLITE_ROW) count = sqlite3_column_int64(stmt, 0);
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
  }

  // Waits until client has count attempts counted; false when that does not come.
  bool WaitForCounted(const std::string& client, long long count) const {
    for (int i = 0; i < 1000; ++i) {
      if (Counted(client) >= count) return true;
      usleep(10000);
    }
    return false;
  }
};

TEST_F(RootdLoginBoundTest, LoginsPastTheBoundsAreRefusedAtOnceAndTheRestGoOn) {
  // Two wrong passwords from one address and one from another: the three waiting logins allowed.
  std::vector<int> codes(3, -1);
  std::vector<std::thread> waiting;
  const char* const clients[] = {"192.0.2.1", "192.0.2.1", "192.0.2.2"};
  for (int i = 0; i < 3; ++i) {
    waiting.emplace_back(
        [this, &codes, &clients, i] { codes[i] = Send(LoginRequest("wrong", clients[i])).code(); });
  }
  ASSERT_TRUE(WaitForCounted("192.0.2.1", 2) && WaitForCounted("192.0.2.2", 1));
  // The right password, refused: the first address has its two, and the service its three.
  const struct {
    const char* label;
    const char* client;
  } refused[] = {{"a third from one address", "192.0.2.1"}, {"a fourth in total", "192.0.2.3"}};
  for (const auto& c : refused) {
    const Reply reply = Send(LoginRequest(kAdminPassword, c.client));
    EXPECT_EQ(reply.code(), 400) << c.label << ": " << reply.text;
    EXPECT_FALSE(reply.answer.isMember("locked_out")) << c.label;
  }
  EXPECT_EQ(Counted("192.0.2.1"), 2) << "a refused login is not counted";
  EXPECT_EQ(Counted("192.0.2.3"), 0);
  // The session check of other calls still finds a child while the logins wait.
  Json::Value check(Json::objectValue);
  check["verb"] = "check";
  check["id"] = "no-such-session-no-such-session-00";
  check["client"] = kClient;
  EXPECT_EQ(Send(check).code(), 106);
  for (std::thread& thread : waiting) thread.join();
  EXPECT_EQ(codes, (std::vector<int>{400, 400, 400}));
  // Once they are over, the same logins get in.
  for (const auto& c : refused) EXPECT_EQ(Send(LoginRequest(kAdminPassword, c.client)).code(), 0) << c.label;
}

}  // namespace
}  // namespace rootdtest
