// The root service's peers, web sessions and requests: who may ask, that only the service's own view
// of a session counts, and that no request can stop it.
#include <json/value.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "rootd_fixture.h"

namespace rootdtest {
namespace {

using RootdSessionsTest = RootdTest;

// Sends the root service one JSON request at a time and judges it by the reply's code and members.
// Verb and Check build the request objects, and the tests add what a verb needs; a session id
// comes from a login and is then shown to check, logout or a privileged verb. The codes tell the
// refusals apart: 2 for a broken request, 105 for a session without administrator rights, 106 for
// no session valid for that client, 400 for a refused login. Several tests end with one more
// request, to prove that the service still answers.
Json::Value Verb(const std::string& name) {
  Json::Value request(Json::objectValue);
  request["verb"] = name;
  return request;
}

// The default client is the address the logins here use, so Check(id) asks as the session's own
// client; pass another address to test that binding.
Json::Value Check(const std::string& id, const std::string& client = kClient) {
  Json::Value request = Verb("check");
  request["id"] = id;
  request["client"] = client;
  return request;
}

TEST_F(RootdSessionsTest, APeerOfAnotherUidGetsNoAnswerAndTheServiceGoesOn) {
  // uid 1000 in the socket's group passes the socket's mode; only the peer check stops it.
  const Reply refused = Send(R"({"verb":"check","id":"x","client":"192.0.2.7"})", 1000, kNobody);
  // No text at all, not even an error code: the peer is turned away before its request counts.
  EXPECT_EQ(refused.text, "");
  EXPECT_TRUE(log_->Contains("connection of uid 1000")) << log_->Dump();
  // A code of 106 proves that a well-formed request was read and answered after the refusal; a
  // stopped service could give none.
  EXPECT_EQ(Send(Check("no-such-session-of-32-characters-or-more")).code(), 106);
}

TEST_F(RootdSessionsTest, ALoginGivesASessionThatCheckAcceptsFromItsClientOnly) {
  Json::Value login = Verb("login");
  login["account"] = "admin";
  login["passwd"] = kAdminPassword;
  login["client"] = kClient;
  login["agent"] = "curl/8.0";
  const Reply logged_in = Send(login);
  ASSERT_EQ(logged_in.code(), 0) << logged_in.text;
  EXPECT_EQ(logged_in.answer["user"].asString(), "admin");
  EXPECT_TRUE(logged_in.answer["is_admin"].asBool());
  const std::string id = logged_in.answer["id"].asString();
  // An empty token would be found at position 0, so this also fails when the login gives none.
  EXPECT_EQ(root_.ReadFile("run/sessions").find(logged_in.answer["token"].asString()), std::string::npos)
      << "the token stays out of the file the web user reads";

  const Reply checked = Send(Check(id));
  ASSERT_EQ(checked.code(), 0) << checked.text;
  EXPECT_EQ(checked.answer["user"].asString(), "admin");
  EXPECT_TRUE(checked.answer["is_admin"].asBool());
  EXPECT_EQ(checked.answer["token"], logged_in.answer["token"]);
  // A missing seq reads as null, which isUInt refuses, as it does a negative number.
  EXPECT_TRUE(checked.answer["seq"].isUInt());

  // The same id from another address gets the code of an unknown session, so the reply does not
  // tell that the id exists.
  EXPECT_EQ(Send(Check(id, "192.0.2.8")).code(), 106);
}

// Both failures must give the same code, so that it does not tell which accounts exist.
TEST_F(RootdSessionsTest, AWrongPasswordOrAnUnknownAccountGets400AndNoSession) {
  for (const char* account : {"admin", "nobody-here"}) {
    Json::Value login = Verb("login");
    login["account"] = account;
    login["passwd"] = "wrong";
    login["client"] = kClient;
    const Reply reply = Send(login);
    EXPECT_EQ(reply.code(), 400) << account << ": " << reply.text;
    EXPECT_FALSE(reply.answer.isMember("id")) << account;
  }
  // No login succeeds in this test, so a record left by either failure would show here.
  EXPECT_EQ(root_.ReadFile("run/sessions"), "");
}

TEST_F(RootdSessionsTest, PrivilegedVerbsNeedTheServicesOwnAdministratorSession) {
  const std::string bob = Login("bob", kBobPassword);
  const std::string admin = Login("admin", kAdminPassword);
  ASSERT_FALSE(bob.empty());
  ASSERT_FALSE(admin.empty());
  // Each request carries the member its verb takes, so that the refusal comes from the session and
  // not from a broken request, which would get 2.
  static const struct {
    const char* verb;
    const char* member;
    const char* value;
  } kCases[] = {
      {"end_processes", "rows", R"([{"pid":1,"type":"SSH","who":"bob","from":"192.0.2.9"}])"},
      {"end_web_sessions", "ids", R"(["xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"])"},
      {"users", "names", R"(["bob"])"},
      {"set_disabled", "users", R"([{"name":"bob","disabled":true}])"},
  };
  for (const auto& c : kCases) {
    Json::Value request = Verb(c.verb);
    request[c.member] = ParseJson(c.value);
    request["session"] = SessionMember(bob);
    // Bob's session is real but not an administrator's, hence 105; the two cases below have no
    // valid session, hence 106.
    EXPECT_EQ(Send(request).code(), 105) << c.verb;
    request["session"] = SessionMember("unknown-session-unknown-session-unknown");
    EXPECT_EQ(Send(request).code(), 106) << c.verb;
    // The administrator's session from another address is no session.
    request["session"] = SessionMember(admin, "192.0.2.8");
    EXPECT_EQ(Send(request).code(), 106) << c.verb;
  }
  Json::Value show = Verb("users");
  show["session"] = SessionMember(admin);
  const Reply users = Send(show);
  ASSERT_EQ(users.code(), 0) << users.text;
  // The set_disabled case asked three times to disable bob; reading the users back shows that a
  // refusal also leaves nothing changed.
  EXPECT_FALSE(users.answer["users"][1]["disabled"].asBool()) << "nothing was stored: " << users.text;
}

TEST_F(RootdSessionsTest, LogoutAndEndWebSessionsTakeSessionsOut) {
  const std::string admin = Login("admin", kAdminPassword);
  const std::string bob = Login("bob", kBobPassword);
  Json::Value end = Verb("end_web_sessions");
  end["session"] = SessionMember(admin);
  // append turns the member, still null, into an array with this one id, so exactly one session
  // can be removed below.
  end["ids"].append(bob);
  const Reply ended = Send(end);
  EXPECT_EQ(ended.code(), 0) << ended.text;
  EXPECT_EQ(ended.answer["removed"].asInt(), 1);
  EXPECT_EQ(Send(Check(bob)).code(), 106);

  Json::Value logout = Verb("logout");
  logout["session"] = SessionMember(admin);
  EXPECT_EQ(Send(logout).code(), 0);
  EXPECT_EQ(Send(Check(admin)).code(), 106);
  // The same request again: its session was ended by the first one, so it now fails as unknown.
  EXPECT_EQ(Send(logout).code(), 106) << "a session ends once";
}

TEST_F(RootdSessionsTest, ABrokenRequestGetsCode2AndTheServiceGoesOn) {
  static const struct {
    const char* name;
    // A std::string, because the last case is joined at run time. Its id alone has 1048576 + 16 =
    // 1048592 characters, so the whole request is over the limit whatever surrounds it.
    std::string text;
  } kCases[] = {
      {"not JSON", "this is no JSON"},
      {"no object", "[1,2,3]"},
      {"no verb", R"({"id":"x"})"},
      {"unknown verb", R"({"verb":"shutdown"})"},
      {"missing member", R"({"verb":"check","id":"x"})"},
      {"mistyped member", R"({"verb":"check","id":5,"client":"192.0.2.7"})"},
      {"mistyped session", R"({"verb":"users","session":"xyz"})"},
      {"two objects", R"({"verb":"check"} {"verb":"check"})"},
      {"over 1 MiB", R"({"verb":"check","id":")" + std::string((1 << 20) + 16, 'a') + R"(","client":"x"})"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Send(c.text).code(), 2) << c.name;
  EXPECT_FALSE(Login("admin", kAdminPassword).empty()) << "the service goes on";
}

class RootdLockoutTest : public RootdTest {
 protected:
  // A limit of two keeps the test short: the second wrong password already locks, and the 600
  // seconds come back in the reply.
  std::vector<kalotest::EnvChange> ServiceSettings() const override {
    return {{"KALO_LOGIN_FAILURES", "2"}, {"KALO_LOGIN_LOCKOUT_SECONDS", "600"}};
  }
};

// One login object is sent four times with one member changed at a time. Failure 1 reports no
// lock, failure 2 reaches the limit and reports it, the right password is then still refused, and
// only the change of address lets it in.
TEST_F(RootdLockoutTest, TheServiceCountsFailuresAndLocksTheAddressOutOfTheAccount) {
  Json::Value login = Verb("login");
  login["account"] = "admin";
  login["passwd"] = "wrong";
  login["client"] = kClient;
  EXPECT_FALSE(Send(login).answer.isMember("locked_out"));
  const Reply second = Send(login);
  EXPECT_EQ(second.code(), 400);
  EXPECT_EQ(second.answer["locked_out"]["seconds"].asInt(), 600) << second.text;
  login["passwd"] = kAdminPassword;
  EXPECT_EQ(Send(login).code(), 400) << "locked out, the right password too";
  login["client"] = "192.0.2.8";
  EXPECT_EQ(Send(login).code(), 0) << "another address is never refused";
}

TEST_F(RootdSessionsTest, APeerThatSendsNothingHoldsUpNoOne) {
  // root may connect; this peer never sends its request.
  const int idle = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, socket_path_.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(connect(idle, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  EXPECT_FALSE(Login("admin", kAdminPassword).empty());
  // Closed only after the login: the connection must be open and silent while the other peer is
  // served, or the test would show nothing.
  close(idle);
}

}  // namespace
}  // namespace rootdtest
