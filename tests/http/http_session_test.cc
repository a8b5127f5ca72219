// Which cookies open a session over HTTP: none, stale and malformed ones, an expired session, one of a
// disabled user, one taken to another address, and a session left half.
#include <sys/stat.h>
#include <unistd.h>

#include "http_fixture.h"

namespace kalohttp {
namespace {

using HttpSessionTest = HttpTest;

// Builds a call that sends no token header, so a reply of 0 in these tests shows that reading
// needs only the session cookie. The call keeps the pointer it is given, so the WebLogin has to
// outlive it. With nullptr the call has no login, and a test can then set call.cookie to the exact
// text it wants to send.
ApiCall ReadCall(const char* api, const char* method, const WebLogin* login) {
  ApiCall call;
  call.api = api;
  call.method = method;
  call.login = login;
  call.token = TokenHeader::kNone;
  return call;
}

// No cookie came in, so there is none to drop: the refusal must not send a Set-Cookie, unlike the
// one in StaleCookieIsDropped. The table mixes both APIs, so the check does not hang on one
// method's own handling.
TEST_F(HttpSessionTest, NoCookieGetsNoData) {
  static const struct {
    const char* api;
    const char* method;
  } cases[] = {
      {kAuthApi, "info"},
      {kConnApi, "list"},
      {kConnApi, "list_by_user"},
      {kConnApi, "download"},
  };
  for (const auto& c : cases) {
    const ApiReply reply = Call(ReadCall(c.api, c.method, nullptr));
    EXPECT_EQ(reply.code(), 106) << c.method << ": " << reply.Describe();
    EXPECT_FALSE(reply.envelope.isMember("data")) << c.method;
    EXPECT_FALSE(reply.http.HasHeader("Set-Cookie")) << c.method;
  }
}

TEST_F(HttpSessionTest, StaleOrMalformedCookiesGetNoSession) {
  const WebLogin ended = LoginAs(kAlice);
  // The logout is built by hand because ReadCall would switch the token header off; here
  // call.token keeps its default. It has to succeed before the table is built, or the first row
  // would hold an id that is still live.
  ApiCall logout;
  logout.api = kAuthApi;
  logout.method = "logout";
  logout.login = &ended;
  ASSERT_EQ(Call(logout).code(), 0);
  const WebLogin live = LoginAs(kBob);
  // The rows made from the live id differ from it in one respect each. The cut one keeps its first
  // 31 characters and the long one has a single character more. The one with a quote replaces only
  // the character at index 20, so its length still matches and the character alone must get it
  // refused.
  static const struct {
    const char* label;
    std::string cookie;
  } cases[] = {
      {"the id of a session that ended", "id=" + ended.id},
      {"a well-formed id nobody has", "id=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
      {"the live id cut short", "id=" + live.id.substr(0, 31)},
      {"the live id with more after it", "id=" + live.id + "x"},
      {"a path in the id", "id=../../../etc/passwd/AAAAAAAAAAAAAAAAAAAAAAAA"},
      {"a quote in the id", "id=" + live.id.substr(0, 20) + "\"" + live.id.substr(21)},
      {"the live token as id", "id=" + live.token},
      {"an empty id", "id="},
      {"another cookie only", "other=" + live.id},
  };
  for (const auto& c : cases) {
    ApiCall call = ReadCall(kAuthApi, "info", nullptr);
    call.cookie = c.cookie;
    const ApiReply reply = Call(call);
    EXPECT_EQ(reply.code(), 106) << c.label << ": " << reply.Describe();
    EXPECT_FALSE(reply.envelope.isMember("data")) << c.label;
  }
  // The refusals changed nothing for the live session.
  EXPECT_EQ(Call(ReadCall(kAuthApi, "info", &live)).code(), 0);
}

// The id stands in the middle, with a pair before it and one after, so neither taking the first
// pair nor reading to the end of the header would find it.
TEST_F(HttpSessionTest, TheSessionCookieIsFoundAmongOthers) {
  const WebLogin login = LoginAs(kAlice);
  ApiCall call = ReadCall(kAuthApi, "info", nullptr);
  call.cookie = "theme=dark; id=" + login.id + "; lang=en";
  const ApiReply reply = Call(call);
  ASSERT_EQ(reply.code(), 0) << reply.Describe();
  EXPECT_EQ(reply.data()["user"].asString(), "alice");
}

// A header with more than one id cookie is refused as a whole, whichever comes first and even when
// both values are equal: "id=X; id=X" gives 106 although X is live. Picking one of them would let
// the order of the cookies decide whose session is used.
TEST_F(HttpSessionTest, ASecondSessionCookieEndsNothingButOpensNothing) {
  const WebLogin login = LoginAs(kAlice);
  const WebLogin other = LoginAs(kBob);
  static const struct {
    const char* label;
    std::string cookie;
  } cases[] = {
      {"a planted cookie before the real one",
       "id=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA; id=" + login.id},
      {"a planted cookie after the real one", "id=" + login.id + "; id=bogus"},
      {"the real one twice", "id=" + login.id + "; id=" + login.id},
      {"another user's live session first", "id=" + other.id + "; id=" + login.id},
      {"an empty one first", "id=; theme=dark; id=" + login.id},
      // Over plain HTTP only the plain name counts.
      {"the HTTPS name", "__Host-id=" + login.id},
  };
  for (const auto& c : cases) {
    ApiCall call = ReadCall(kAuthApi, "info", nullptr);
    call.cookie = c.cookie;
    const ApiReply reply = Call(call);
    EXPECT_EQ(reply.code(), 106) << c.label << ": " << reply.Describe();
    EXPECT_FALSE(reply.envelope.isMember("data")) << c.label;
  }
  // Both sessions stay as they were: a refused cookie pair is no logout.
  const ApiReply mine = Call(ReadCall(kAuthApi, "info", &login));
  ASSERT_EQ(mine.code(), 0) << mine.Describe();
  // Checking the name as well as the code shows that the call opened Alice's session and not the
  // one of Bob, which was sent beside it.
  EXPECT_EQ(mine.data()["user"].asString(), "alice");
  EXPECT_EQ(Call(ReadCall(kAuthApi, "info", &other)).code(), 0);
}

// The refusal also tells the browser to forget the cookie: an empty value with Max-Age=0 makes it
// expire at once. FindSetCookie is asserted because value and attributes mean nothing when no such
// header was found.
TEST_F(HttpSessionTest, StaleCookieIsDropped) {
  ApiCall call = ReadCall(kAuthApi, "info", nullptr);
  call.cookie = "id=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const ApiReply reply = Call(call);
  ASSERT_EQ(reply.code(), 106);
  std::string value, attributes;
  ASSERT_TRUE(FindSetCookie(reply.http, "id", &value, &attributes)) << reply.Describe();
  EXPECT_EQ(value, "");
  EXPECT_NE(attributes.find("Max-Age=0"), std::string::npos);
}

TEST_F(HttpSessionTest, IdleSessionExpiresAfterFifteenMinutes) {
  const WebLogin idle = LoginAs(kAlice);
  const WebLogin used = LoginAs(kBob);
  // The limit is 900 seconds. One session is put at 930, past it by 30, and the other at 840,
  // which leaves a minute for the requests before it would expire too.
  AgeSession(idle.id, 15 * 60 + 30);
  AgeSession(used.id, 14 * 60);

  EXPECT_EQ(Call(ReadCall(kConnApi, "list_by_user", &idle)).code(), 106);
  // The expired session is ended on the way: line and access-time file are gone.
  EXPECT_EQ(root_.ReadFile("run/sessions").find(idle.id), std::string::npos);
  // A result other than 0 means the file cannot be reached any more. This and the search in
  // run/sessions check both halves of the session, since either could be left behind alone.
  EXPECT_NE(access(AccessFile(idle.id).c_str(), F_OK), 0);

  const ApiReply reply = Call(ReadCall(kConnApi, "list_by_user", &used));
  EXPECT_EQ(reply.code(), 0) << reply.Describe();
  // A call marks the session as used now.
  struct stat st;
  // Asserted, because st holds no usable time when stat fails.
  ASSERT_EQ(stat(AccessFile(used.id).c_str(), &st), 0);
  // Without a renewal the file would still be about 840 seconds old and fail the bound of 600. A
  // renewed one is only seconds old, so the bound tells the two apart without depending on the
  // exact time of the call.
  EXPECT_GT(st.st_mtime, time(nullptr) - 10 * 60);
}

// The setting reaches the CGI through a virtual method, which a test body cannot change, so a test
// with another timeout needs a fixture of its own.
class HttpShortIdleTest : public HttpTest {
 protected:
  std::vector<std::pair<std::string, std::string>> CgiEnv() const override {
    return {{"KALO_SESSION_IDLE_SECONDS", "60"}};
  }
};

TEST_F(HttpShortIdleTest, TheIdleTimeoutIsASetting) {
  const WebLogin idle = LoginAs(kAlice);
  const WebLogin used = LoginAs(kBob);
  // With the limit at 60 seconds, 120 is too old and 30 is not. Under the fifteen minutes of the
  // test above both would live, so the first refusal shows that the setting is read, and the
  // second call that it does not end everything.
  AgeSession(idle.id, 120);
  AgeSession(used.id, 30);
  EXPECT_EQ(Call(ReadCall(kAuthApi, "info", &idle)).code(), 106);
  EXPECT_EQ(Call(ReadCall(kAuthApi, "info", &used)).code(), 0);
}

TEST_F(HttpSessionTest, DisabledUsersCookieIsRefused) {
  const WebLogin login = LoginAs(kBob);
  // Shows that the cookie works before the user is disabled; otherwise the refusals below could
  // have another cause. There is no new login in between, so it is the existing session that stops
  // opening.
  ASSERT_EQ(Call(ReadCall(kConnApi, "list_by_user", &login)).code(), 0);
  ASSERT_EQ(Tool("kalo-user", {"disable", "bob"}).exit_code, 0);
  EXPECT_EQ(Call(ReadCall(kConnApi, "list_by_user", &login)).code(), 106);
  EXPECT_EQ(Call(ReadCall(kAuthApi, "info", &login)).code(), 106);
}

// The same cookie gets 105 first and 0 after SetAdmin, with no login between. Rights are therefore
// not fixed when the session is made. The code is 105 and not 106 because the session itself is
// valid and only the right is missing.
TEST_F(HttpSessionTest, RightsAreReadOnEveryCall) {
  const WebLogin login = LoginAs(kAlice);
  EXPECT_EQ(Call(ReadCall(kConnApi, "list", &login)).code(), 105);
  SetAdmin("alice", true);
  EXPECT_EQ(Call(ReadCall(kConnApi, "list", &login)).code(), 0);
}

// One cookie is sent twice, first from another loopback address and then from the one the login
// used. The order matters: only a call after the refusal can show that the session survived it.
TEST_F(HttpSessionTest, CookieFromAnotherAddressIsRefused) {
  const WebLogin login = LoginAs(kAlice);
  ApiCall call = ReadCall(kAuthApi, "info", &login);
  call.source_address = "127.0.0.2";
  EXPECT_EQ(Call(call).code(), 106);
  call.source_address = "";
  EXPECT_EQ(Call(call).code(), 0) << "the refusal must not end the session";
}

TEST_F(HttpSessionTest, HalfASessionIsNoSession) {
  const WebLogin no_access_file = LoginAs(kAlice);
  ASSERT_EQ(unlink(AccessFile(no_access_file.id).c_str()), 0);
  EXPECT_EQ(Call(ReadCall(kAuthApi, "info", &no_access_file)).code(), 106);

  // A session line that another program wrote without a token file content.
  const std::string id = "tokenlessSessionOfBob_0123456789abcdef";
  // The old text is written back with the new line behind it, because WriteFile is given the whole
  // content; the lines already there have to stay.
  ASSERT_TRUE(root_.WriteFile(
      "run/sessions",
      root_.ReadFile("run/sessions") + kalotest::SessionLine(id, "bob", "127.0.0.1", 1, 9, "curl")));
  ASSERT_TRUE(root_.WriteFile("run/sessions.access.time/" + id, ""));
  ApiCall call = ReadCall(kAuthApi, "info", nullptr);
  call.cookie = "id=" + id;
  EXPECT_EQ(Call(call).code(), 106);
}

TEST_F(HttpSessionTest, IdleSessionsAreRemovedAtLoginLogoutAndByThePrune) {
  static const struct {
    const char* label;
    int action;  // 0: another user's login, 1: another session's logout, 2: kalo-web-prune
  } cases[] = {{"another user's login", 0}, {"a logout", 1}, {"the prune", 2}};
  for (const auto& c : cases) {
    // Adds the label to failures anywhere in this round, including those of checks that print no
    // label themselves.
    SCOPED_TRACE(c.label);
    const WebLogin idle = LoginAs(kAlice);
    const WebLogin fresh = LoginAs(kBob);
    // The session that logs out is made first, since its login would already remove the idle one.
    const WebLogin other = c.action == 1 ? LoginAs(kAdmin) : WebLogin();
    // The ages are set only after the logins of this round, since a login removes idle sessions by
    // itself. After this point just the chosen action may do the cleaning.
    AgeSession(idle.id, 15 * 60 + 30);
    AgeSession(fresh.id, 14 * 60);
    // An access-time file whose line never came.
    const std::string orphan = "orphanAccessFile_0123456789abcdefghijkl";
    ASSERT_TRUE(root_.WriteFile("run/sessions.access.time/" + orphan, "x\n"));
    AgeSession(orphan, 15 * 60 + 30);
    if (c.action == 0) {
      // Only the side effect of the login counts here, so its result is dropped.
      LoginAs(kAdmin);
    } else if (c.action == 1) {
      ApiCall logout;
      logout.api = kAuthApi;
      logout.method = "logout";
      logout.login = &other;
      ASSERT_EQ(Call(logout).code(), 0);
    } else {
      const kalotest::RunResult pruned = Tool("kalo-web-prune", {});
      ASSERT_EQ(pruned.exit_code, 0) << pruned.Describe();
    }
    // The file is read before the info call below, so a missing line is the work of the action and
    // not of that later call.
    const std::string sessions = root_.ReadFile("run/sessions");
    EXPECT_EQ(sessions.find(idle.id), std::string::npos) << sessions;
    EXPECT_NE(access(AccessFile(idle.id).c_str(), F_OK), 0);
    EXPECT_NE(access(AccessFile(orphan).c_str(), F_OK), 0);
    EXPECT_NE(sessions.find(fresh.id), std::string::npos) << "a session in use stays";
    EXPECT_EQ(Call(ReadCall(kAuthApi, "info", &fresh)).code(), 0);
  }
}

}  // namespace
}  // namespace kalohttp
