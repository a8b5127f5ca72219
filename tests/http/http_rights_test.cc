// Rights over HTTP: a user who is no administrator gets 105 from each administrator method and changes
// nothing; "list_by_user" shows the caller's own rows; the report comes as a file with its headers.
#include "http_fixture.h"

namespace kalohttp {
namespace {

// Checks over HTTP what a caller's rights let through: refusals for a plain user, the user's own
// rows, and the full list and report for an administrator. SetUp gives each test the same start,
// one NFS row and one web session each for alice and bob, so the tests can assert exact row
// counts. A test that needs an administrator logs one in itself, which adds a third web session.
// Each test then fills an ApiCall with a login and checks the reply, and the refusal test also
// checks that bob was left alone.
class HttpRightsTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // tool and the logins would run on a fixture that is not ready.
    if (HasFatalFailure()) return;
    for (const std::vector<std::string>& row :
         std::vector<std::vector<std::string>>{{"--pid", "0", "--type", "NFS", "--user", "alice", "--from",
                                                "192.0.2.7", "--descr", "/export/alice"},
                                               {"--pid", "0", "--type", "NFS", "--user", "bob", "--from",
                                                "192.0.2.8", "--descr", "/export/bob"}}) {
      std::vector<std::string> args = {"add"};
      args.insert(args.end(), row.begin(), row.end());
      ASSERT_EQ(Tool("kalo-connlog", args).exit_code, 0);
    }
    alice_ = LoginAs(kAlice);
    bob_ = LoginAs(kBob);
  }

  // Kept as members because an ApiCall takes only a pointer to its login, which must stay valid
  // until the call is made.
  WebLogin alice_;
  WebLogin bob_;
};

TEST_F(HttpRightsTest, NoAdministratorGets105FromEachAdministratorMethod) {
  // The last two cases aim at bob with alice as the caller, so an action that went through despite
  // the 105 would show in his account or his session.
  static const struct {
    const char* method;
    const char* http_method;
    std::vector<std::pair<std::string, std::string>> params;
  } cases[] = {
      {"list", "GET", {{"limit", "50"}}},
      {"download", "POST", {{"sort_by", "\"time\""}}},
      {"kick_connection",
       "POST",
       {{"service_conn", "[]"}, {"http_conn", R"([{"who":"bob","from":"127.0.0.1"}])"}}},
      {"disable_user", "POST", {{"users", R"(["bob"])"}}},
  };
  for (const auto& c : cases) {
    ApiCall call;
    call.method = c.method;
    call.http_method = c.http_method;
    call.params = c.params;
    call.login = &alice_;
    const ApiReply reply = Call(call);
    EXPECT_EQ(reply.code(), 105) << c.method << ": " << reply.Describe();
    EXPECT_EQ(reply.http.Header("Content-Type"), "application/json; charset=utf-8") << c.method;
    // This matters for download, which answers with an attachment when it is allowed: its refusal
    // must still be plain JSON.
    EXPECT_FALSE(reply.http.HasHeader("Content-Disposition")) << c.method;
  }
  // bob is still enabled and still logged in.
  EXPECT_EQ(Tool("kalo-user", {"show", "bob"}).out,
            "{\"name\":\"bob\",\"admin\":false,\"disabled\":false}\n");
  ApiCall info;
  info.api = kAuthApi;
  info.method = "info";
  info.login = &bob_;
  // Bob's cookie still works, so the refused kick, which named his web session, did not end it.
  EXPECT_EQ(Call(info).code(), 0);
}

TEST_F(HttpRightsTest, ListByUserShowsTheCallersOwnRows) {
  ApiCall call;
  call.method = "list_by_user";
  call.http_method = "GET";
  call.login = &alice_;
  const ApiReply reply = Call(call);
  ASSERT_EQ(reply.code(), 0) << reply.Describe();
  const Json::Value& items = reply.data()["items"];
  // The count is checked first, since the loop below would pass on an empty list.
  ASSERT_EQ(items.size(), 2u) << reply.Describe();  // her NFS row and her web session
  for (const Json::Value& item : items) EXPECT_EQ(item["who"].asString(), "alice") << item.toStyledString();
}

TEST_F(HttpRightsTest, AdministratorSeesEveryRow) {
  const WebLogin admin = LoginAs(kAdmin);
  ApiCall call;
  call.method = "list";
  // The limit is well above the five rows expected, so all of them come in one answer and can be
  // counted by type.
  call.params = {{"sort_by", "\"who\""}, {"sort_direction", "\"ASC\""}, {"filter", "\"\""}, {"limit", "50"}};
  call.login = &admin;
  const ApiReply reply = Call(call);
  ASSERT_EQ(reply.code(), 0) << reply.Describe();
  EXPECT_EQ(reply.data()["total"].asInt(), 5) << reply.Describe();  // two NFS rows, three web sessions
  int web_sessions = 0;
  for (const Json::Value& item : reply.data()["items"]) {
    if (item["type"].asString() == "HTTP/HTTPS") ++web_sessions;
  }
  EXPECT_EQ(web_sessions, 3);
}

TEST_F(HttpRightsTest, DownloadComesAsTheReportFile) {
  const WebLogin admin = LoginAs(kAdmin);
  ApiCall call;
  call.method = "download";
  // The filter matches the descriptions of the two NFS rows, /export/alice and /export/bob, and
  // nothing in a web session's row.
  call.params = {{"sort_by", "\"who\""}, {"sort_direction", "\"ASC\""}, {"filter", "\"export\""}};
  call.login = &admin;
  const ApiReply reply = Call(call);
  ASSERT_TRUE(reply.http.ok) << reply.http.error;
  EXPECT_EQ(reply.http.status, 200);
  EXPECT_FALSE(reply.json) << "the report is no envelope";
  EXPECT_EQ(reply.http.Header("Content-Disposition"), "attachment; filename=\"currentlog.html\"")
      << reply.Describe();
  EXPECT_EQ(reply.http.Header("Content-Type").find("json"), std::string::npos) << reply.Describe();
  EXPECT_EQ(reply.http.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply.http.Header("Content-Security-Policy"), "default-src 'self'");
  // It names users and their addresses, so no cache may keep it, as no cache keeps an API answer.
  EXPECT_EQ(reply.http.Headers("Cache-Control"), std::vector<std::string>{"no-store"}) << reply.Describe();
  EXPECT_NE(reply.http.body.find("<html"), std::string::npos);
  EXPECT_NE(reply.http.body.find("/export/alice"), std::string::npos);
  EXPECT_NE(reply.http.body.find("/export/bob"), std::string::npos);
  // The web sessions come from this address and the NFS rows from others, so finding it would mean
  // that a session got past the filter.
  EXPECT_EQ(reply.http.body.find("127.0.0.1"), std::string::npos) << "the filter keeps the web sessions out";
}

}  // namespace
}  // namespace kalohttp
