// The accounts API over HTTP: only administrators, "enable" and "disable" only by POST with the token,
// every change audited, the last enabled administrator never disabled, and a disabled account told so
// only after its right password.
#include "http_fixture.h"

namespace kalohttp {
namespace {

// The same name is sent in the calls and used to pick audit lines, so lines of other APIs, such as
// those each login leaves, never shift the counts and positions checked below.
constexpr char kAccountsApi[] = "KALO.API.Accounts";

class HttpAccountsTest : public HttpTest {
 protected:
  // The defaults make a well-formed change: a POST that carries the session's token. A test passes
  // other values only for what it wants refused. The users argument is raw JSON text, so a
  // malformed value can be sent as it is.
  ApiReply Accounts(const std::string& method, const WebLogin& login, const std::string& users = "",
                    const std::string& http_method = "POST", TokenHeader token = TokenHeader::kSession) {
    ApiCall call;
    call.api = kAccountsApi;
    call.method = method;
    call.login = &login;
    call.http_method = http_method;
    call.token = token;
    // An empty string leaves the parameter out of the call altogether, which is a different case
    // from sending "[]". The table of refusals below tests both.
    if (!users.empty()) call.params = {{"users", users}};
    return Call(call);
  }

  // Asks the command line tool rather than the API, so the stored state is checked apart from what
  // the HTTP answer claims. The text is returned whole, with its final newline.
  std::string Show(const std::string& name) { return Tool("kalo-user", {"show", name}).out; }

  // Keeps the order of the log, oldest first, so a position in the result follows from the order
  // of the calls in the test.
  std::vector<Json::Value> AccountLines() const {
    std::vector<Json::Value> found;
    for (const Json::Value& line : AuditLines()) {
      if (line["api"].asString() == kAccountsApi) found.push_back(line);
    }
    return found;
  }
};

TEST_F(HttpAccountsTest, ListShowsEveryAccountWithItsState) {
  // The tool is used here instead of the API because the test ends by expecting no audit line of
  // the accounts API at all.
  ASSERT_EQ(Tool("kalo-user", {"disable", "bob"}).exit_code, 0);
  const WebLogin admin = LoginAs(kAdmin);
  const ApiReply reply = Accounts("list", admin, "", "GET");
  ASSERT_EQ(reply.code(), 0) << reply.Describe();
  EXPECT_EQ(reply.data()["total"].asInt(), 3);
  static const struct {
    const char* name;
    bool is_admin;
    bool disabled;
  } expected[] = {{"admin", true, false}, {"alice", false, false}, {"bob", false, true}};
  // Accounts are compared by position, so the answer must list them in the order admin, alice,
  // bob.
  const Json::Value& accounts = reply.data()["accounts"];
  ASSERT_EQ(accounts.size(), 3u) << reply.Describe();
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(accounts[i]["name"].asString(), expected[i].name);
    EXPECT_EQ(accounts[i]["is_admin"].asBool(), expected[i].is_admin);
    EXPECT_EQ(accounts[i]["disabled"].asBool(), expected[i].disabled);
    EXPECT_EQ(accounts[i].size(), 3u) << "no hash or other member";
  }
  EXPECT_TRUE(AccountLines().empty()) << "reading leaves no audit line";
}

TEST_F(HttpAccountsTest, RefusalsChangeNothingAndChangesAreAudited) {
  const WebLogin admin = LoginAs(kAdmin);
  const WebLogin alice = LoginAs(kAlice);
  // Codes by cause: 105 the caller is no administrator, 103 the wrong HTTP method, 119 a missing
  // or wrong token, 114 a bad users value, 121 an unknown user. The last two rows put bob beside a
  // bad name, so they also show that a set is refused as a whole.
  static const struct {
    const char* label;
    const char* method;
    bool as_admin;
    const char* http_method;
    TokenHeader token;
    const char* users;
    int code;
  } cases[] = {
      {"no administrator lists", "list", false, "POST", TokenHeader::kSession, "", 105},
      {"no administrator disables", "disable", false, "POST", TokenHeader::kSession, R"(["bob"])", 105},
      {"by GET", "disable", true, "GET", TokenHeader::kSession, R"(["bob"])", 103},
      {"without the token", "disable", true, "POST", TokenHeader::kNone, R"(["bob"])", 119},
      {"with a wrong token", "enable", true, "POST", TokenHeader::kWrong, R"(["bob"])", 119},
      {"no users", "disable", true, "POST", TokenHeader::kSession, "", 114},
      {"empty users", "disable", true, "POST", TokenHeader::kSession, "[]", 114},
      {"users no array", "disable", true, "POST", TokenHeader::kSession, R"("bob")", 114},
      {"a name with a slash", "disable", true, "POST", TokenHeader::kSession, R"(["bob","a/b"])", 114},
      {"an unknown user among known", "disable", true, "POST", TokenHeader::kSession, R"(["bob","nobody"])",
       121},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ApiReply reply = Accounts(c.method, c.as_admin ? admin : alice, c.users, c.http_method, c.token);
    EXPECT_EQ(reply.code(), c.code) << reply.Describe();
    // Checked after each row, so a refusal that still changed bob is reported under the label of
    // its own row.
    EXPECT_EQ(Show("bob"), "{\"name\":\"bob\",\"admin\":false,\"disabled\":false}\n");
  }
  EXPECT_EQ(AccountLines().size(), 9u) << "every refused change is audited, the refused list is not";

  // Out of order and with bob twice: the answer must name each account once, sorted, as alice and
  // bob, while the audit line keeps all three entries.
  const ApiReply disabled = Accounts("disable", admin, R"(["bob","alice","bob"])");
  ASSERT_EQ(disabled.code(), 0) << disabled.Describe();
  Json::Value names(Json::arrayValue);
  names.append("alice");
  names.append("bob");
  EXPECT_EQ(disabled.data()["users"], names);
  EXPECT_EQ(Show("bob"), "{\"name\":\"bob\",\"admin\":false,\"disabled\":true}\n");
  EXPECT_EQ(Show("alice"), "{\"name\":\"alice\",\"admin\":false,\"disabled\":true}\n");
  EXPECT_EQ(Login(kBob.name, kBob.password).code(), 402);

  ASSERT_EQ(Accounts("enable", admin, R"(["bob"])").code(), 0);
  EXPECT_EQ(Show("bob"), "{\"name\":\"bob\",\"admin\":false,\"disabled\":false}\n");
  EXPECT_EQ(Login(kBob.name, kBob.password).code(), 0);

  // Nine refusals, the disable and the enable make 11 lines, so the disable is at index 9 and the
  // enable at 10.
  const std::vector<Json::Value> lines = AccountLines();
  ASSERT_EQ(lines.size(), 11u);
  const Json::Value& disable_line = lines[9];
  EXPECT_EQ(disable_line["method"].asString(), "disable");
  EXPECT_EQ(disable_line["caller"].asString(), "admin");
  EXPECT_EQ(disable_line["client"].asString(), "127.0.0.1");
  EXPECT_EQ(disable_line["code"].asInt(), 0);
  EXPECT_EQ(disable_line["asked"]["users"].size(), 3u) << "the users as asked";
  EXPECT_EQ(lines[10]["method"].asString(), "enable");
  EXPECT_EQ(lines[10]["code"].asInt(), 0);
  // The refused list left no line, so positions lag the table by one: index 0 is alice's disable
  // (105), 1 the GET (103), 2 the missing token and 3 the wrong token (both 119).
  EXPECT_EQ(lines[3]["code"].asInt(), 119);
  EXPECT_EQ(lines[0]["caller"].asString(), "alice");
  EXPECT_EQ(lines[0]["code"].asInt(), 105);
}

TEST_F(HttpAccountsTest, DisablingEndsTheAccountsWebSessionsSoEnablingBringsNoneBack) {
  const WebLogin admin = LoginAs(kAdmin);
  const WebLogin alice = LoginAs(kAlice);
  // A second session of the same account shows that disabling ends all of them and not just one.
  const WebLogin alice_too = LoginAs(kAlice);
  const WebLogin bob = LoginAs(kBob);
  ApiCall info;
  info.api = kAuthApi;
  info.method = "info";
  // Every session must work first, or the 106 expected later would prove nothing.
  for (const WebLogin* login : {&alice, &alice_too, &bob}) {
    info.login = login;
    ASSERT_EQ(Call(info).code(), 0);
  }
  ASSERT_EQ(Accounts("disable", admin, R"(["alice"])").code(), 0);
  // Enabling comes before the sessions are tried. With alice still disabled, a refusal could come
  // from the state of the account rather than from the end of the session.
  ASSERT_EQ(Accounts("enable", admin, R"(["alice"])").code(), 0);
  for (const WebLogin* login : {&alice, &alice_too}) {
    info.login = login;
    EXPECT_EQ(Call(info).code(), 106) << "an old cookie is dead after enable";
  }
  info.login = &bob;
  EXPECT_EQ(Call(info).code(), 0) << "another account's session stays";
  info.login = &admin;
  EXPECT_EQ(Call(info).code(), 0);
  EXPECT_EQ(LoginAs(kAlice).id.empty(), false) << "a new login works";
}

TEST_F(HttpAccountsTest, TheLastEnabledAdministratorIsNeverDisabled) {
  const WebLogin admin = LoginAs(kAdmin);
  const ApiReply alone = Accounts("disable", admin, R"(["admin"])");
  EXPECT_EQ(alone.code(), 120) << alone.Describe();
  EXPECT_EQ(Show("admin"), "{\"name\":\"admin\",\"admin\":true,\"disabled\":false}\n");

  // With a second administrator the first may go, but the two together never, and nothing of such a
  // set is stored.
  SetAdmin("alice", true);
  // Bob could be disabled on his own; he is in the set to show that the refusal for the two
  // administrators keeps him unchanged too.
  const ApiReply both = Accounts("disable", admin, R"(["admin","alice","bob"])");
  EXPECT_EQ(both.code(), 120) << both.Describe();
  EXPECT_EQ(Show("bob"), "{\"name\":\"bob\",\"admin\":false,\"disabled\":false}\n");
  EXPECT_EQ(Show("alice"), "{\"name\":\"alice\",\"admin\":true,\"disabled\":false}\n");
  // Alice keeps her administrator flag but is now disabled, so she no longer counts and admin is
  // the last one again.
  ASSERT_EQ(Accounts("disable", admin, R"(["alice"])").code(), 0);
  EXPECT_EQ(Accounts("disable", admin, R"(["admin"])").code(), 120);
  ASSERT_EQ(Accounts("enable", admin, R"(["alice"])").code(), 0);
  EXPECT_EQ(Accounts("disable", admin, R"(["admin"])").code(), 0) << "alice is an enabled administrator";

  std::vector<int> codes;
  for (const Json::Value& line : AccountLines()) codes.push_back(line["code"].asInt());
  // In order: admin alone 120, the set of three 120, alice disabled 0, admin 120, alice enabled 0,
  // admin 0.
  EXPECT_EQ(codes, (std::vector<int>{120, 120, 0, 120, 0, 0}));
}

TEST_F(HttpAccountsTest, ADisabledAccountIsToldSoOnlyAfterItsRightPassword) {
  ASSERT_EQ(Tool("kalo-user", {"disable", "bob"}).exit_code, 0);
  const ApiReply wrong = Login(kBob.name, "not-bobs-Password");
  const ApiReply unknown = Login("nobody", "not-bobs-Password");
  EXPECT_EQ(wrong.code(), 400) << wrong.Describe();
  // The whole bodies are compared, not only the codes, so no difference in wording can tell a
  // disabled account from an unknown one.
  EXPECT_EQ(wrong.http.body, unknown.http.body)
      << "a wrong password of a disabled account looks like any other";

  const ApiReply right = Login(kBob.name, kBob.password);
  EXPECT_EQ(right.code(), 402) << right.Describe();
  EXPECT_FALSE(right.http.HasHeader("Set-Cookie"));
  EXPECT_EQ(root_.ReadFile("run/sessions").find("bob"), std::string::npos) << "no session for bob";
}

// Runs the same helpers with a lock-out after three failures. It lasts 60 seconds, so that it
// still holds when the right password is tried.
class HttpDisabledLockoutTest : public HttpAccountsTest {
 protected:
  std::vector<std::pair<std::string, std::string>> CgiEnv() const override {
    return {{"KALO_LOGIN_FAILURES", "3"}, {"KALO_LOGIN_LOCKOUT_SECONDS", "60"}};
  }
};

TEST_F(HttpDisabledLockoutTest, ALockedOutAddressGetsTheGenericAnswerEvenWithTheRightPassword) {
  ASSERT_EQ(Tool("kalo-user", {"disable", "bob"}).exit_code, 0);
  // These three failures use up the limit, so the next try from this address is refused before the
  // right password can earn its usual 402.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Login(kBob.name, "wrong-" + std::to_string(i)).code(), 400);
  const ApiReply refused = Login(kBob.name, kBob.password);
  EXPECT_EQ(refused.code(), 400) << "the lock-out tells nothing of the account";
  // The third argument is the client address. Failures count per address, so this one has none and
  // gets the true answer.
  EXPECT_EQ(Login(kBob.name, kBob.password, "127.0.0.2").code(), 402) << "another address is told";
}

}  // namespace
}  // namespace kalohttp
