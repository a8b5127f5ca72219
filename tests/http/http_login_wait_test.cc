// A login waiting out its failure delay holds no other call: entry.cgi's FastCGI process, one here so
// that every call meets the waiting login, serves it on a thread of its own and goes on serving the
// rest; past the bounds on logins in progress one is refused unchecked, as a wrong password is
// answered and as late.
// A login is known to be waiting once its attempt is counted, which comes before the check and delay.
#include <unistd.h>

#include <atomic>
#include <thread>

#include "http_fixture.h"

namespace kalohttp {
namespace {

class HttpLoginWaitTest : public HttpTest {
 protected:
  std::vector<std::pair<std::string, std::string>> CgiEnv() const override {
    return {{"KALO_LOGIN_FAIL_MS", "4000"}, {"KALO_LOGINS_AT_ONCE", "2"}, {"KALO_LOGINS_PER_ADDRESS", "1"}};
  }
  int FastCgiProcesses() const override { return 1; }

  long long Counted(const std::string& client) {
    const auto rows =
        StateRows("SELECT failures FROM login_failures WHERE account = '*' AND client = '" + client + "'");
    return rows.empty() ? 0 : std::stoll(rows[0][0]);
  }
  bool WaitForCounted(const std::string& client, long long count) {
    for (int i = 0; i < 1000; ++i) {
      if (Counted(client) >= count) return true;
      usleep(10000);
    }
    return false;
  }
};

TEST_F(HttpLoginWaitTest, AWaitingLoginHoldsUpNoCallAndLoginsPastTheBoundsAreRefusedUnchecked) {
  const WebLogin admin = LoginAs(kAdmin);
  ASSERT_FALSE(admin.id.empty());
  std::atomic<int> waited_code{-1};
  std::thread waiting([this, &waited_code] { waited_code = Login(kAlice.name, "wrong").code(); });
  // The admin's right password took its count back.
  if (!WaitForCounted("127.0.0.1", 1)) {
    waiting.join();
    FAIL() << "the wrong login was never counted";
  }

  ApiCall info;
  info.api = kAuthApi;
  info.method = "info";
  info.login = &admin;
  const ApiReply reply = Call(info);
  EXPECT_EQ(reply.code(), 0) << reply.Describe();
  EXPECT_EQ(waited_code.load(), -1) << "info was answered while the wrong login still waited";

  // The address has its one login in progress: the right password is refused, uncounted; another
  // address still gets in.
  EXPECT_EQ(Login(kAlice.name, kAlice.password).code(), 400);
  EXPECT_EQ(Counted("127.0.0.1"), 1);
  EXPECT_EQ(Login(kBob.name, kBob.password, "127.0.0.2").code(), 0);
  waiting.join();
  EXPECT_EQ(waited_code.load(), 400);
  EXPECT_EQ(Login(kAlice.name, kAlice.password).code(), 0) << "once it is over";
}

}  // namespace
}  // namespace kalohttp
