// The activity API over HTTP: administrators only, the audit trail newest first across audit.log and
// audit.log.1, paged, only known members and never a secret, and a log of any size read only within
// its window.
#include "http_fixture.h"

namespace kalohttp {
namespace {

constexpr char kActivityApi[] = "KALO.API.Activity";

class HttpActivityTest : public HttpTest {
 protected:
  // Parameter values are JSON text, so a number is passed as "2" and a string needs its own quotes
  // inside, as in "\"ten\"".
  ApiReply Activity(const WebLogin& login, std::vector<std::pair<std::string, std::string>> params = {}) {
    return CallAs(login, kActivityApi, "list", std::move(params));
  }
};

TEST_F(HttpActivityTest, OnlyAnAdministratorReadsItAndReadingIsNotAudited) {
  const WebLogin alice = LoginAs(kAlice);
  EXPECT_EQ(Activity(alice).code(), 105);
  const WebLogin admin = LoginAs(kAdmin);
  // Counted after both logins, because each login writes an audit line of its own.
  const size_t before = AuditLines().size();
  ApiCall by_get;
  by_get.api = kActivityApi;
  by_get.method = "list";
  by_get.login = &admin;
  by_get.http_method = "GET";
  by_get.token = TokenHeader::kNone;
  EXPECT_EQ(Call(by_get).code(), 0) << "a reading call needs neither POST nor the token";
  EXPECT_EQ(AuditLines().size(), before);
  // These values lie just outside the ranges: start may not be below 0, and limit runs from 1 to
  // 200. The window test below uses 200 itself and is answered.
  static const struct {
    const char* label;
    const char* name;
    const char* value;
  } bad[] = {{"negative start", "start", "-1"},
             {"zero limit", "limit", "0"},
             {"limit too large", "limit", "201"},
             {"text limit", "limit", "\"ten\""}};
  for (const auto& c : bad) EXPECT_EQ(Activity(admin, {{c.name, c.value}}).code(), 114) << c.label;
}

TEST_F(HttpActivityTest, ShowsTheActionsJustTakenNewestFirstAndNoSecret) {
  // This failed login becomes the oldest of the four entries. Its password is one of the secrets
  // searched for at the end.
  ASSERT_EQ(Login(kAlice.name, "alice-typo-Password").code(), 400);
  const WebLogin admin = LoginAs(kAdmin);
  ApiCall disable;
  disable.api = "KALO.API.Accounts";
  disable.method = "disable";
  disable.login = &admin;
  disable.params = {{"users", R"(["bob"])"}};
  ASSERT_EQ(Call(disable).code(), 0);
  ApiCall kick;
  kick.method = "kick_connection";
  kick.login = &admin;
  // Alice has no session here, as her only login failed, yet the call succeeds. The entry later
  // shows 1 connection because it counts what was asked for, not what ended.
  kick.params = {{"service_conn", "[]"}, {"http_conn", R"([{"who":"alice","from":"192.0.2.1"}])"}};
  ASSERT_EQ(Call(kick).code(), 0);

  const ApiReply reply = Activity(admin);
  ASSERT_EQ(reply.code(), 0) << reply.Describe();
  const Json::Value& items = reply.data()["items"];
  ASSERT_EQ(items.size(), 4u) << reply.Describe();
  EXPECT_EQ(reply.data()["total"].asInt(), 4);
  EXPECT_TRUE(reply.data()["complete"].asBool());
  // The order of the actions reversed: kick, disable, admin's login, alice's failed login. The
  // last has no caller, since a failed login proves nobody's identity.
  static const struct {
    const char* method;
    const char* caller;
    int code;
  } expected[] = {
      {"kick_connection", "admin", 0}, {"disable", "admin", 0}, {"login", "admin", 0}, {"login", "", 400}};
  for (Json::ArrayIndex i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].method);
    EXPECT_EQ(items[i]["method"].asString(), expected[i].method);
    EXPECT_EQ(items[i]["caller"].asString(), expected[i].caller);
    EXPECT_EQ(items[i]["code"].asInt(), expected[i].code);
    EXPECT_EQ(items[i]["client"].asString(), "127.0.0.1");
    // The trail shows values drawn from what was asked, such as users and a connection count, and
    // never the raw object, which could carry anything a caller sent.
    EXPECT_FALSE(items[i].isMember("asked")) << "no raw member";
  }
  EXPECT_EQ(items[0]["connections"].asInt(), 1);
  EXPECT_EQ(items[1]["users"][0].asString(), "bob");
  EXPECT_EQ(items[1]["api"].asString(), "KALO.API.Accounts");
  EXPECT_FALSE(items[3].isMember("users"));
  const std::string body = reply.http.body;
  for (const std::string& secret :
       {std::string("alice-typo-Password"), std::string(kAdmin.password), admin.token, admin.id}) {
    EXPECT_EQ(body.find(secret), std::string::npos) << secret;
  }

  // Start counts from the newest entry: 1 skips the kick, and a limit of 2 then takes the disable
  // and admin's login.
  const ApiReply second = Activity(admin, {{"start", "1"}, {"limit", "2"}});
  ASSERT_EQ(second.code(), 0);
  ASSERT_EQ(second.data()["items"].size(), 2u);
  EXPECT_EQ(second.data()["items"][0]["method"].asString(), "disable");
  EXPECT_EQ(second.data()["items"][1]["method"].asString(), "login");
}

TEST_F(HttpActivityTest, ReadsTheOlderLogToAndLeavesUnknownMembersOut) {
  // The line holds two values that must not come out: a password inside "asked" and a session
  // member at the top level.
  const std::string old_line =
      R"({"time":"2026/01/02 03:04:05","caller":"admin","client":"192.0.2.9","api":"KALO.Core.CurrentConnection",)"
      R"("method":"disable_user","asked":{"users":["carol"],"passwd":"hunter2"},"code":0,"session":"s3cr3t"})";
  ASSERT_TRUE(root_.WriteFile("var/audit.log.1", old_line + "\nnot json at all\n"));
  // This login writes the only line of audit.log. It must come before both lines of the older log,
  // which in turn are read from their end.
  const WebLogin admin = LoginAs(kAdmin);
  const ApiReply reply = Activity(admin);
  ASSERT_EQ(reply.code(), 0) << reply.Describe();
  const Json::Value& items = reply.data()["items"];
  ASSERT_EQ(items.size(), 3u) << reply.Describe();
  EXPECT_EQ(items[0]["method"].asString(), "login");
  // A line that cannot be parsed keeps its place in the list and in the order, but the flag is its
  // only member, so none of its text is passed on.
  EXPECT_TRUE(items[1]["unreadable"].asBool());
  EXPECT_EQ(items[1].size(), 1u);
  EXPECT_EQ(items[2]["users"][0].asString(), "carol");
  EXPECT_EQ(items[2]["time"].asString(), "2026/01/02 03:04:05");
  EXPECT_FALSE(items[2].isMember("ended")) << "old lines have none";
  EXPECT_EQ(reply.http.body.find("hunter2"), std::string::npos);
  EXPECT_EQ(reply.http.body.find("s3cr3t"), std::string::npos);
}

TEST_F(HttpActivityTest, AHugeLogIsReadOnlyWithinItsWindow) {
  // 6 MiB of old lines: more than the window, so the oldest are not counted and the answer says so.
  const std::string line =
      R"({"time":"2026/01/02 03:04:05","caller":"admin","client":"192.0.2.9","api":"KALO.API.Accounts","method":"enable","asked":{"users":["bob"]},"code":0})"
      "\n";
  std::string text;
  while (text.size() < 6u * 1024 * 1024) text += line;
  // One line is 148 bytes, so the loop stops at 42510 lines, well over what a window of 4 MiB can
  // hold.
  ASSERT_TRUE(root_.WriteFile("var/audit.log.1", text));
  const WebLogin admin = LoginAs(kAdmin);
  // The largest limit allowed, so that a full page is asked for while total still counts
  // everything in the window.
  const ApiReply reply = Activity(admin, {{"limit", "200"}});
  ASSERT_EQ(reply.code(), 0) << reply.Describe();
  EXPECT_FALSE(reply.data()["complete"].asBool());
  const size_t total = reply.data()["total"].asUInt64();
  // The slack covers the login's line, whose length differs, and a line cut at the edge of the
  // window. With lines of 148 bytes, total must be from 28338 to 28340.
  EXPECT_LE(total * line.size(), 4u * 1024 * 1024 + line.size());
  EXPECT_GE(total * line.size(), 4u * 1024 * 1024 - 2 * line.size());
  EXPECT_EQ(reply.data()["items"].size(), 200u);
  // Item 0 is admin's login from audit.log, so item 1 is the last line of the older file.
  EXPECT_EQ(reply.data()["items"][1]["method"].asString(), "enable") << "no line cut in half";
}

}  // namespace
}  // namespace kalohttp
