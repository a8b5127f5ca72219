// Calls that change state over HTTP: only by POST and only with the session's own anti-forgery token
// in X-Kalo-Token. A refused call changes nothing.
#include "http_fixture.h"

namespace kalohttp {
namespace {

// Sends entry.cgi calls it has to refuse, and reading calls it has to answer without a token, from
// two sessions opened before each test. admin_ is the session that makes the calls; bob_ supplies
// a valid token of the wrong session and is the target of the kick and the disable. Well-formed
// calls go through Call, while malformed ones are built by hand and sent with Send, because the
// fixture's form encoder cannot produce them.
class HttpForgeryTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    // An ASSERT in the base SetUp leaves just that function. Without this check LoginAs would go
    // on to use a server_ that may be null.
    if (HasFatalFailure()) return;
    admin_ = LoginAs(kAdmin);
    bob_ = LoginAs(kBob);
  }

  WebLogin admin_;
  WebLogin bob_;
};

struct StateCall {
  const char* api;
  const char* method;
  std::vector<std::pair<std::string, std::string>> params;
};

// Each call would leave a trace if it got through: the logout ends admin_, the kick names bob_'s
// user and address, and the disable shows in kalo-user. The checks at the end of the test look for
// these.
const StateCall kStateCalls[] = {
    {kAuthApi, "logout", {}},
    {kConnApi,
     "kick_connection",
     {{"service_conn", "[]"}, {"http_conn", R"([{"who":"bob","from":"127.0.0.1"}])"}}},
    {kConnApi, "disable_user", {{"users", R"(["bob"])"}}},
};

TEST_F(HttpForgeryTest, StateChangesNeedPostAndTheSessionsToken) {
  // Each of the three calls is tried in all four ways, twelve requests in all. The GET carries the
  // right token and still gets 103, which sets the refusal of the method apart from 119, the
  // refusal of the token.
  static const struct {
    const char* label;
    const char* http_method;
    TokenHeader token;
    bool bobs_token;  // sends the token of another session
    int code;
  } cases[] = {
      {"GET with the token", "GET", TokenHeader::kSession, false, 103},
      {"POST without a token", "POST", TokenHeader::kNone, false, 119},
      {"POST with a wrong token", "POST", TokenHeader::kWrong, false, 119},
      {"POST with another session's token", "POST", TokenHeader::kNone, true, 119},
  };
  for (const StateCall& state_call : kStateCalls) {
    for (const auto& c : cases) {
      ApiCall call;
      call.api = state_call.api;
      call.method = state_call.method;
      call.params = state_call.params;
      call.http_method = c.http_method;
      call.login = &admin_;
      call.token = c.token;
      // A copy of admin_ with bob's token: the cookie stays the administrator's, so just the token
      // is foreign. The table's kNone is replaced by kSession, as Call would otherwise send no
      // token at all.
      WebLogin forged = admin_;
      if (c.bobs_token) {
        forged.token = bob_.token;
        call.login = &forged;
        call.token = TokenHeader::kSession;
      }
      const ApiReply reply = Call(call);
      EXPECT_EQ(reply.code(), c.code) << state_call.method << ", " << c.label << ": " << reply.Describe();
      EXPECT_FALSE(reply.envelope.isMember("data")) << state_call.method << ", " << c.label;
    }
  }
  // Nothing happened: both sessions live, bob is still enabled.
  for (const WebLogin* login : {&admin_, &bob_}) {
    // With ApiCall's defaults this is a POST with the session's own token, so code 0 shows that
    // the session outlived the refused calls.
    ApiCall info;
    info.api = kAuthApi;
    info.method = "info";
    info.login = login;
    EXPECT_EQ(Call(info).code(), 0) << login->user;
  }
  EXPECT_EQ(Tool("kalo-user", {"show", "bob"}).out,
            "{\"name\":\"bob\",\"admin\":false,\"disabled\":false}\n");
}

TEST_F(HttpForgeryTest, ReadingCallsNeedNoToken) {
  static const struct {
    const char* api;
    const char* method;
  } cases[] = {
      {kAuthApi, "info"},
      {kConnApi, "list"},
      {kConnApi, "list_by_user"},
  };
  for (const auto& c : cases) {
    for (const char* http_method : {"GET", "POST"}) {
      ApiCall call;
      call.api = c.api;
      call.method = c.method;
      call.http_method = http_method;
      call.login = &admin_;
      // The cookie is still sent; just X-Kalo-Token is missing.
      call.token = TokenHeader::kNone;
      const ApiReply reply = Call(call);
      EXPECT_EQ(reply.code(), 0) << c.method << " by " << http_method << ": " << reply.Describe();
    }
  }
}

// The targets are written out because FormBody fixes the version at 1 and gives each of the three
// leading names exactly once.
TEST_F(HttpForgeryTest, UnknownCallsAreRefusedBeforeAnything) {
  static const struct {
    const char* label;
    std::string target;
  } cases[] = {
      {"unknown method",
       std::string(kEntry) + "?api=KALO.Core.CurrentConnection&version=1&method=format_disk"},
      {"unknown API", std::string(kEntry) + "?api=KALO.Core.Nothing&version=1&method=list"},
      {"wrong version", std::string(kEntry) + "?api=KALO.Core.CurrentConnection&version=2&method=list"},
      {"no method", std::string(kEntry) + "?api=KALO.Core.CurrentConnection&version=1"},
      {"no version", std::string(kEntry) + "?api=KALO.Core.CurrentConnection&method=list"},
      {"a name given twice",
       std::string(kEntry) + "?api=KALO.Core.CurrentConnection&version=1&method=list&method=x"},
      {"login of another version", std::string(kEntry) + "?api=KALO.API.Auth&version=2&method=login"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.target = c.target;
    // A live administrator session, so the refusal cannot come from a missing login.
    request.headers.emplace_back("Cookie", "id=" + admin_.id);
    const HttpResponse response = Send(request);
    // The refusal is in the envelope, not in the HTTP status. Comparing the whole body also rules
    // out any data beside the code.
    EXPECT_EQ(response.status, 200) << c.label;
    EXPECT_EQ(response.body, "{\"success\":false,\"error\":{\"code\":101}}\n")
        << c.label << ": " << response.Describe();
  }
}

TEST_F(HttpForgeryTest, ABodyThatIsNoFormIsRefused) {
  // The form cases start with a complete info call and add one broken pair, so that pair alone
  // causes the refusal: G is no hex digit, %00 decodes to a NUL, and =1 has no name. The JSON case
  // names the same call in another content type.
  static const struct {
    const char* label;
    const char* content_type;
    const char* body;
  } cases[] = {
      {"JSON body", "application/json", R"({"api":"KALO.API.Auth","version":1,"method":"info"})"},
      {"bad escape", "application/x-www-form-urlencoded", "api=KALO.API.Auth&version=1&method=info&x=%G1"},
      {"escaped NUL", "application/x-www-form-urlencoded", "api=KALO.API.Auth&version=1&method=info&x=a%00b"},
      {"pair without a name", "application/x-www-form-urlencoded",
       "api=KALO.API.Auth&version=1&method=info&=1"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.method = "POST";
    request.target = kEntry;
    request.body = c.body;
    request.headers.emplace_back("Content-Type", c.content_type);
    request.headers.emplace_back("Cookie", "id=" + admin_.id);
    const HttpResponse response = Send(request);
    EXPECT_EQ(response.body, "{\"success\":false,\"error\":{\"code\":101}}\n")
        << c.label << ": " << response.Describe();
  }
}

}  // namespace
}  // namespace kalohttp
