// The limit on password guessing over HTTP: failures lock one address out of one account (and many
// failures out of every account), the refusal looks like a wrong password, other addresses still get
// in, the lock-out ends and grows with repeats, parallel guesses cannot pass the limit, and lock-outs
// are audited. Expiry is shown by moving the stored lock-out into the past, not by waiting.
#include <sys/stat.h>

#include <set>
#include <thread>

#include "http_fixture.h"

namespace kalohttp {
namespace {

class HttpLockoutTest : public HttpTest {
 protected:
  std::vector<std::pair<std::string, std::string>> CgiEnv() const override {
    // Every parallel guess is let in: the bound on logins in progress has tests of its own.
    return {{"KALO_LOGIN_FAILURES", "10"},
            {"KALO_LOGIN_LOCKOUT_SECONDS", "60"},
            {"KALO_LOGINS_AT_ONCE", "64"},
            {"KALO_LOGINS_PER_ADDRESS", "64"}};
  }

  void FailTimes(int times, const std::string& account, const std::string& address = "") {
    for (int i = 0; i < times; ++i)
      ASSERT_EQ(Login(account, "wrong-" + std::to_string(i), address).code(), 400);
  }

  // Ends every lock-out as if its time had passed.
  void PassLockouts() { StateRows("UPDATE login_failures SET locked_until = 0"); }

  std::vector<Json::Value> LockoutLines() const {
    std::vector<Json::Value> found;
    for (const Json::Value& line : AuditLines()) {
      if (line.isMember("locked_out")) found.push_back(line);
    }
    return found;
  }
};

TEST_F(HttpLockoutTest, TenFailuresLockOneAddressOutOfOneAccount) {
  const ApiReply wrong = Login(kAlice.name, "wrong");
  ASSERT_EQ(wrong.code(), 400);
  FailTimes(9, kAlice.name);

  const ApiReply refused = Login(kAlice.name, kAlice.password);
  EXPECT_EQ(refused.code(), 400) << "the right password is refused from the locked-out address";
  EXPECT_EQ(refused.http.body, wrong.http.body) << "a refusal looks like a wrong password";
  EXPECT_FALSE(refused.http.HasHeader("Set-Cookie"));

  EXPECT_EQ(Login(kAlice.name, kAlice.password, "127.0.0.2").code(), 0) << "another address gets in";
  EXPECT_EQ(Login(kBob.name, kBob.password).code(), 0) << "another account gets in from that address";

  const std::vector<Json::Value> lockouts = LockoutLines();
  ASSERT_EQ(lockouts.size(), 1u);
  EXPECT_EQ(lockouts[0]["asked"]["account"].asString(), "alice");
  EXPECT_EQ(lockouts[0]["client"].asString(), "127.0.0.1");
  EXPECT_EQ(lockouts[0]["code"].asInt(), 400);
  EXPECT_EQ(lockouts[0]["locked_out"]["seconds"].asInt(), 60);
  EXPECT_EQ(lockouts[0]["locked_out"]["scope"].asString(), "account");
}

TEST_F(HttpLockoutTest, NineFailuresAndTheRightPasswordStartAfresh) {
  FailTimes(9, kAlice.name);
  ASSERT_EQ(Login(kAlice.name, kAlice.password).code(), 0);
  FailTimes(9, kAlice.name);
  EXPECT_EQ(Login(kAlice.name, kAlice.password).code(), 0) << "a success clears the count";
  EXPECT_TRUE(LockoutLines().empty());
}

TEST_F(HttpLockoutTest, TheLockoutEndsAndGrowsWithRepeats) {
  FailTimes(10, kAlice.name);
  ASSERT_EQ(Login(kAlice.name, kAlice.password).code(), 400);
  PassLockouts();
  FailTimes(10, kAlice.name);
  ASSERT_EQ(Login(kAlice.name, kAlice.password).code(), 400);
  PassLockouts();
  EXPECT_EQ(Login(kAlice.name, kAlice.password).code(), 0) << "the lock-out is over";

  const std::vector<Json::Value> lockouts = LockoutLines();
  ASSERT_EQ(lockouts.size(), 2u);
  EXPECT_EQ(lockouts[0]["locked_out"]["seconds"].asInt(), 60);
  EXPECT_EQ(lockouts[1]["locked_out"]["seconds"].asInt(), 120) << "a repeat locks out twice as long";
  const auto left = StateRows("SELECT count(*) FROM login_failures WHERE account = '=alice'");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0][0], "0") << "the success forgets the account's failures";
}

TEST_F(HttpLockoutTest, ParallelGuessesRunNoMoreChecksThanTheLimit) {
  constexpr int kGuesses = 30;
  std::vector<int> codes(kGuesses);
  std::vector<std::thread> threads;
  for (int i = 0; i < kGuesses; ++i) {
    threads.emplace_back(
        [this, &codes, i] { codes[i] = Login(kAlice.name, "guess-" + std::to_string(i)).code(); });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kGuesses; ++i) EXPECT_EQ(codes[i], 400) << "guess " << i;
  // Every admitted attempt is counted for the address as well; refused ones are not counted at all.
  const auto rows =
      StateRows("SELECT account, failures FROM login_failures WHERE client = '127.0.0.1' ORDER BY account");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"*", "10"})) << "password checks run";
  EXPECT_EQ(rows[1], (std::vector<std::string>{"=alice", "10"}));
  EXPECT_EQ(Login(kAlice.name, kAlice.password).code(), 400);
  EXPECT_EQ(LockoutLines().size(), 1u);
}

class HttpAddressLockoutTest : public HttpLockoutTest {
 protected:
  std::vector<std::pair<std::string, std::string>> CgiEnv() const override {
    return {{"KALO_LOGIN_FAILURES", "2"}};
  }
};

TEST_F(HttpAddressLockoutTest, ManyAccountsTriedFromOneAddressLockItOutOfAll) {
  // Two failures an account lock one account; twenty over all accounts lock the address.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Login("nobody" + std::to_string(i), "x").code(), 400);
  EXPECT_EQ(Login(kBob.name, kBob.password).code(), 400);
  EXPECT_EQ(Login(kBob.name, kBob.password, "127.0.0.2").code(), 0);
  const std::vector<Json::Value> lockouts = LockoutLines();
  std::set<std::string> scopes;
  for (const Json::Value& line : lockouts) scopes.insert(line["locked_out"]["scope"].asString());
  EXPECT_EQ(scopes.count("address"), 1u);
  EXPECT_EQ(lockouts.back()["locked_out"]["scope"].asString(), "address");
}

TEST_F(HttpLockoutTest, TheStateIsPrivate) {
  FailTimes(1, kAlice.name);
  struct stat st;
  ASSERT_EQ(stat(root_.Path("var/cgi-state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(root_.Path("var/cgi-state/state.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace kalohttp
