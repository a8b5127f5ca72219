// entry.cgi's parsers and texts, directly: forms, content types, cookies, agent texts, ids, the
// session line and the audit parameters.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <set>
#include <sstream>

#include "host/audit_params.h"
#include "host/cgi/agent_text.h"
#include "host/cgi/audit_log.h"
#include "host/cgi/auth_api.h"
#include "host/cgi/cookie.h"
#include "host/cgi/form_data.h"
#include "host/cgi/random_text.h"
#include "host/cgi/session_store.h"
#include "kalo/call_rules.h"
#include "kalo/kalo_sys_admin.h"

namespace kalocgi {
namespace {

// Calls the text functions behind a request one at a time and compares each answer with a fixed
// one: the form and cookie readers, the agent text, the id and account checks, the session line,
// and the call and audit rules. Nothing is shared between the tests, so they can run in any order.
// Most walk a static table, and the row's text or label is streamed into the message so that a
// failure names its row. The loops mostly use EXPECT, so one bad row doesn't hide the rows after
// it. A new rule usually needs just a new row, ideally with its nearest opposite beside it.
TEST(FormDataTest, DecodesPairsAndRefusesDoubtfulForms) {
  static const struct {
    const char* text;
    FormStatus status;
    // Compared for kOk rows alone; the empty braces of a refused row don't promise that the parser
    // left the map empty.
    FormFields fields;
  } cases[] = {
      {"", FormStatus::kOk, {}},
      {"a=1&b=two", FormStatus::kOk, {{"a", "1"}, {"b", "two"}}},
      {"a=1&&b=2&", FormStatus::kOk, {{"a", "1"}, {"b", "2"}}},
      {"flag", FormStatus::kOk, {{"flag", ""}}},
      {"q=a+b%20c%2B%26%3d", FormStatus::kOk, {{"q", "a b c+&="}}},
      {"f=%22x%22", FormStatus::kOk, {{"f", "\"x\""}}},
      {"u=%C3%A9", FormStatus::kOk, {{"u", "\xC3\xA9"}}},
      {"a=1=2", FormStatus::kOk, {{"a", "1=2"}}},
      {"a=%zz", FormStatus::kBadEscape, {}},
      {"a=%2", FormStatus::kBadEscape, {}},
      {"a=%", FormStatus::kBadEscape, {}},
      {"a=x%00y", FormStatus::kBadEscape, {}},
      {"%4=1", FormStatus::kBadEscape, {}},
      {"=1", FormStatus::kNoName, {}},
      {"a=1&a=2", FormStatus::kDuplicate, {}},
  };
  for (const auto& c : cases) {
    // The map has to be new for each row: ParseFormData adds to what it is given, so an "a" left
    // by the row before would turn the next "a=1" into kDuplicate.
    FormFields fields;
    EXPECT_EQ(ParseFormData(c.text, &fields), c.status) << c.text;
    if (c.status == FormStatus::kOk) {
      EXPECT_EQ(fields, c.fields) << c.text;
    }
  }
}

// The second text is well formed by itself and is refused just because the map already holds
// "method" from the first. A caller must therefore pass the same map for both parts; with two maps
// a body could name another method than the query did.
TEST(FormDataTest, TheQueryAndTheBodyShareOneNameSpace) {
  FormFields fields;
  ASSERT_EQ(ParseFormData("api=A&method=m", &fields), FormStatus::kOk);
  EXPECT_EQ(ParseFormData("method=other", &fields), FormStatus::kDuplicate);
}

// The type is compared without regard to case or leading blanks and ends at a blank, a semicolon
// or the end of the text. The row ending in "urlencodedx" fails if the check is reduced to a
// prefix match.
TEST(FormDataTest, KnowsTheFormContentType) {
  static const struct {
    const char* type;
    bool form;
  } cases[] = {
      {"application/x-www-form-urlencoded", true},
      {"application/x-www-form-urlencoded;charset=UTF-8", true},
      {"Application/X-WWW-Form-Urlencoded ; charset=utf-8", true},
      {"  application/x-www-form-urlencoded", true},
      {"application/x-www-form-urlencodedx", false},
      {"multipart/form-data; boundary=x", false},
      {"application/json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsFormContentType(c.type), c.form) << c.type;
}

// "id=" is found with an empty value, while a bare "id" is not found at all, so a caller has to
// look at the result and not at whether the value is empty. Quotes around a value are taken off.
TEST(CookieTest, FindsTheNamedCookie) {
  static const struct {
    const char* header;
    bool found;
    const char* value;
  } cases[] = {
      {"id=abc", true, "abc"},
      {"a=1; id=abc; b=2", true, "abc"},
      {"a=1;id=abc", true, "abc"},
      {"id=\"abc\"", true, "abc"},
      {"xid=abc; idx=def", false, ""},
      {"id", false, ""},
      {"", false, ""},
      {"id=", true, ""},
  };
  for (const auto& c : cases) {
    std::string value;
    EXPECT_EQ(FindCookie(c.header, "id", &value), c.found) << c.header;
    // The value after a miss is left open here; the next test settles it.
    if (c.found) {
      EXPECT_EQ(value, c.value) << c.header;
    }
  }
}

TEST(CookieTest, TwoCookiesOfTheNameAreRefused) {
  // Another service of the host can plant a cookie of the session's name; which one comes first is the
  // browser's choice, so any second one makes both worthless.
  static const struct {
    const char* label;
    const char* header;
    const char* name;
    bool found;
    const char* value;
  } cases[] = {
      {"planted before the real one", "id=bogus; id=real", "id", false, ""},
      {"planted after the real one", "id=real; id=bogus", "id", false, ""},
      {"the same value twice", "id=real; id=real", "id", false, ""},
      {"one of them empty", "id=; id=real", "id", false, ""},
      {"among other cookies", "a=1; id=real; b=2; id=bogus; c=3", "id", false, ""},
      {"three of them", "id=a; id=b; id=c", "id", false, ""},
      {"blanks around a second name", "id=real;  id =bogus", "id", false, ""},
      {"secure name twice", "__Host-id=real; __Host-id=bogus", "__Host-id", false, ""},
      {"plain name beside the secure one", "id=bogus; __Host-id=real", "__Host-id", true, "real"},
      {"secure name beside the plain one", "__Host-id=bogus; id=real", "id", true, "real"},
      {"a name that only ends the same", "xid=bogus; id=real", "id", true, "real"},
      {"a name in another case", "ID=bogus; id=real", "id", true, "real"},
      {"a pair without a value", "id; id=real", "id", true, "real"},
  };
  for (const auto& c : cases) {
    // A value set beforehand shows whether a refusal clears it. For "id=real; id=bogus" the result
    // must be false and the value "", neither "before" nor the "real" that was read first.
    std::string value = "before";
    EXPECT_EQ(FindCookie(c.header, c.name, &value), c.found) << c.label;
    EXPECT_EQ(value, c.found ? std::string(c.value) : std::string()) << c.label;
  }
}

// A browser replaces a cookie only by one of the same name, domain and path, so the expiring text
// repeats the name and Path=/ of the cookie it ends. Max-Age=0 then drops it at once.
TEST(CookieTest, SessionCookieIsHttpOnlyAndStrict) {
  EXPECT_EQ(SessionCookie("abc", false), "id=abc; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(ExpiredSessionCookie(false), "id=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict");
}

TEST(CookieTest, SessionCookieOverHttpsIsHostOnlyAndSecure) {
  // The __Host- prefix is taken by the browser only with Secure, Path=/ and no Domain.
  EXPECT_EQ(SessionCookieName(true), std::string("__Host-id"));
  // Plain HTTP can't use the prefixed name, because a browser drops a __Host- cookie that comes
  // without Secure. The two names have to stay tied to the scheme.
  EXPECT_EQ(SessionCookieName(false), std::string("id"));
  EXPECT_EQ(SessionCookie("abc", true), "__Host-id=abc; Path=/; HttpOnly; SameSite=Strict; Secure");
  // The expiring cookie is held to the same prefix rule: without Secure or Path=/ the browser
  // would ignore it, and the session cookie would stay in place after a logout.
  EXPECT_EQ(ExpiredSessionCookie(true), "__Host-id=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict; Secure");
}

// The order in which names are tried matters, as agents carry each other's names. The Edge and
// Opera rows also contain "Chrome" and "Safari", the Chrome rows contain "Safari", the Android row
// contains "Linux", and the iPhone row contains "Mac OS X". The more specific name has to win each
// time.
TEST(AgentTextTest, NamesBrowserAndSystemFromAFixedList) {
  static const struct {
    const char* user_agent;
    const char* text;
  } cases[] = {
      {"Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", "Firefox on Linux"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36",
       "Chrome on Windows"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36 Edg/120.0.0.0",
       "Edge on Windows"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 "
       "Safari/605.1.15",
       "Safari on macOS"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 Version/17.2 "
       "Mobile/15E148 "
       "Safari/604.1",
       "Safari on iOS"},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36",
       "Chrome on Android"},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 OPR/106.0",
       "Opera on Linux"},
      {"curl/7.88.1", "curl"},
      {"Mozilla/5.0 (X11; Linux x86_64)", "Browser on Linux"},
      {"", "Unknown"},
      {"\"><script>alert(1)</script>", "Unknown"},
  };
  for (const auto& c : cases) {
    const std::string text = AgentText(c.user_agent);
    EXPECT_EQ(text, c.text) << c.user_agent;
    // The answer must stay short however long the header is, since it becomes part of the session
    // line, whose length is limited. The script row shows that text from the header is not copied
    // through.
    EXPECT_LE(text.size(), 24u) << c.user_agent;
  }
}

TEST(RandomTextTest, SecretsAreNewEachTimeAndHaveTheIdForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string text;
    // ASSERT ends the test here, because the checks below would only judge an empty or half-made
    // text.
    ASSERT_TRUE(NewSecretText(&text));
    EXPECT_EQ(text.size(), 43u);
    EXPECT_TRUE(IsSessionId(text)) << text;
    // insert() reports false in second when the set already holds the text, so any repeat among
    // the 64 draws fails.
    EXPECT_TRUE(seen.insert(text).second) << "repeated: " << text;
  }
}

// Both ends of the length range are included: 32 and 128 pass, 31 and 129 don't. Letters, digits,
// "_" and "-" are accepted. The rest matters because an id is used as a quoted key in the session
// file and as a file name: a quote or a newline would break the line, and a slash would lead to
// another path.
TEST(RandomTextTest, OnlyIdsOfTheRightFormAreLookedUp) {
  static const struct {
    std::string text;
    bool id;
  } cases[] = {
      {std::string(32, 'a'), true},
      {std::string(128, 'Z'), true},
      {"abcdefghijklmnopqrstuvwxyz_-0123456789ABC", true},
      {std::string(31, 'a'), false},
      {std::string(129, 'a'), false},
      {std::string(40, 'a') + "\"", false},
      {std::string(40, 'a') + "/", false},
      {std::string(40, 'a') + ".", false},
      {std::string(40, 'a') + "\n", false},
      {std::string(40, 'a') + "=", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSessionId(c.text), c.id) << c.text;
}

TEST(RandomTextTest, ConstantTimeEqualComparesWholeTexts) {
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
  EXPECT_FALSE(ConstantTimeEqual("abc", ""));
  // The explicit length 3 keeps the zero byte and the letter after it. A comparison that stopped
  // at the zero would see "a" on both sides and call them equal.
  EXPECT_FALSE(ConstantTimeEqual(std::string("a\0c", 3), std::string("a\0d", 3)));
}

TEST(SessionLineTest, HasTheDocumentedFormAndEscapesTexts) {
  // The key part brings its own quotes and the colon, so the two results are joined with nothing
  // between them. The time and the number stand unquoted.
  EXPECT_EQ(SessionKey("abc") + SessionValue("alice", "192.0.2.7", 1766409600, 12, "Firefox on Linux"),
            "\"abc\":{\"user\":\"alice\",\"client\":\"192.0.2.7\",\"login_time\":1766409600,\"seq\":12,"
            "\"agent\":\"Firefox on Linux\"}");
  // A quote or backslash in an account has to be escaped, or it would end the JSON string early
  // and spoil the line for its readers.
  EXPECT_EQ(SessionValue("a\"b\\c", "::1", 1, 1, "x"),
            "{\"user\":\"a\\\"b\\\\c\",\"client\":\"::1\",\"login_time\":1,\"seq\":1,\"agent\":\"x\"}");
}

TEST(SessionLineTest, TheLongestPlausibleLineFitsTheReadersBuffer) {
  // The longest name in 2-byte letters is the most a plausible account grows when escaped.
  std::string account;
  while (account.size() + 2 <= KALO_USER_NAME_MAX) account += "\xC3\xA9";
  // Guards the measurement: an account that a login would refuse says nothing about the longest
  // line that can occur.
  ASSERT_TRUE(IsPlausibleAccount(account));
  // The other fields are at their widest too: a 43-character id as NewSecretText makes it, a
  // 45-character address, the largest signed 64-bit time with 19 digits and the largest 32-bit
  // number with 10. A field added to the line has to be added here at its full width.
  const std::string line = SessionKey(std::string(43, 'a')) +
                           SessionValue(account, "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255",
                                        9223372036854775807LL, 4294967295u, "Chromium on ChromeOS");
  // Strictly less: a line of exactly kMaxSessionLine bytes already fails.
  EXPECT_LT(line.size(), kMaxSessionLine) << line;
}

// A value that parses as a JSON string is decoded; anything else is taken as it was sent. So "x y"
// loses its quotes, 1234 and [1] stay as text, and "a"b", which is no valid JSON, keeps its
// quotes. A name that wasn't sent gives an empty text and not an error.
TEST(LoginTextTest, TakesJsonStringsAndPlainTexts) {
  const FormFields params = {
      {"a", "\"x y\""}, {"b", "plain"}, {"c", "1234"}, {"d", "[1]"}, {"e", "\"a\"b\""}};
  static const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"a", "x y"}, {"b", "plain"}, {"c", "1234"}, {"d", "[1]"}, {"e", "\"a\"b\""}, {"missing", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LoginText(params, c.name), c.text) << c.name;
}

// The length limit counts bytes and includes KALO_USER_NAME_MAX itself. An empty name, a slash, a
// newline, a zero byte and DEL are refused, while a blank inside a name is allowed.
TEST(LoginTextTest, OnlyPlausibleAccountsAreLookedUp) {
  static const struct {
    std::string account;
    bool plausible;
  } cases[] = {
      {"alice", true},
      {"Jean Dupont", true},
      {std::string(KALO_USER_NAME_MAX, 'a'), true},
      {std::string(KALO_USER_NAME_MAX + 1, 'a'), false},
      {"", false},
      {"a/b", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlausibleAccount(c.account), c.plausible) << c.account;
}

// The service and the method must match together, as "list" under KALO.Core.Other shows. A call
// that isn't named counts as one that changes something, so a forgotten row errs towards the
// stricter treatment.
TEST(CallPolicyTest, OnlyNamedCallsAreReadOnly) {
  static const struct {
    const char* api;
    const char* method;
    bool read_only;
  } cases[] = {
      {"KALO.API.Auth", "info", true},
      {"KALO.API.Auth", "login", false},
      {"KALO.API.Auth", "logout", false},
      {"KALO.Core.CurrentConnection", "list", true},
      {"KALO.Core.CurrentConnection", "list_by_user", true},
      {"KALO.Core.CurrentConnection", "download", true},
      {"KALO.Core.CurrentConnection", "kick_connection", false},
      {"KALO.Core.CurrentConnection", "disable_user", false},
      {"KALO.Core.Other", "list", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kalo::IsReadOnlyCall(c.api, c.method), c.read_only) << c.api << " " << c.method;
}

TEST(CallRulesTest, AdministratorsMayMakeEveryCallOthersOnlyThoseOpenToThem) {
  static const struct {
    const char* api;
    const char* method;
    bool open_to_users;
  } cases[] = {
      {"KALO.API.Auth", "login", true},
      {"KALO.API.Auth", "logout", true},
      {"KALO.API.Auth", "info", true},
      {"KALO.Core.CurrentConnection", "list_by_user", true},
      {"KALO.Core.CurrentConnection", "list", false},
      {"KALO.Core.CurrentConnection", "download", false},
      {"KALO.Core.CurrentConnection", "kick_connection", false},
      {"KALO.Core.CurrentConnection", "disable_user", false},
      {"KALO.API.Accounts", "list", false},
      {"KALO.API.Accounts", "enable", false},
      {"KALO.API.Accounts", "disable", false},
      {"KALO.API.Activity", "list", false},
      // A call without a row is an administrator's until it has one; a method's name alone opens nothing.
      {"KALO.Core.CurrentConnection", "new_method", false},
      {"KALO.API.Accounts", "list_by_user", false},
  };
  for (const auto& c : cases) {
    // The administrator's answer is true in every row, even for new_method, so MayCall says
    // nothing about whether a method exists.
    EXPECT_TRUE(kalo::MayCall(c.api, c.method, true)) << c.api << " " << c.method;
    EXPECT_EQ(kalo::MayCall(c.api, c.method, false), c.open_to_users) << c.api << " " << c.method;
  }
}

TEST(AuditParamsTest, ShowsOnlyTheNamedParametersAndLeavesOutSecretsAndLongValues) {
  const FormFields params = {
      {"api", "KALO.API.Auth"},
      {"version", "1"},
      {"method", "login"},
      {"account", "\"alice\""},
      {"passwd", "\"pw\""},
      {"Password", "x"},
      {"token", "t"},
      {"X_Token", "t"},
      {"id", "i"},
      {"_sid", "s"},
      {"limit", "50"},
      {"filter", "2026"},
      {"big", "\"" + std::string(3000, 'x') + "\""},
  };
  // Secrets stay out even when a table names them; "filter" is not named, "missing" not sent.
  const Json::Value asked =
      kalohost::AuditParams(params, {"account", "passwd", "Password", "token", "X_Token", "id", "_sid",
                                     "limit", "big", "missing", "method"});
  // jsoncpp gives member names in sorted order, hence the alphabetical list. "method" is asked for
  // and was sent, and still stays out.
  EXPECT_EQ(asked.getMemberNames(), (std::vector<std::string>{"account", "big", "limit"}));
  EXPECT_EQ(asked["account"].asString(), "alice");
  // asInt() would fail on a JSON string, so this also shows that 50 was taken as a number.
  EXPECT_EQ(asked["limit"].asInt(), 50);
  // A long value is replaced by an object that holds its size as sent: 3000 letters and the two
  // quotes make 3002.
  EXPECT_EQ(asked["big"]["left_out_bytes"].asUInt64(), 3002u);
}

// A call without a list of its own shows no parameters. A new method's values therefore stay out
// until somebody names them, and naming one here is a decision to have it shown.
TEST(AuditParamsTest, EachCallShowsItsOwnParameters) {
  static const struct {
    const char* label;
    const char* api;
    const char* method;
    std::vector<std::string> params;
  } cases[] = {
      {"login: the account only", "KALO.API.Auth", "login", {"account"}},
      {"logout: nothing", "KALO.API.Auth", "logout", {}},
      {"kick", "KALO.Core.CurrentConnection", "kick_connection", {"service_conn", "http_conn"}},
      {"disable", "KALO.Core.CurrentConnection", "disable_user", {"users"}},
      {"a method added later", "KALO.Core.CurrentConnection", "new_method", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(kalo::AuditedParams(c.api, c.method), c.params) << c.label;
}

TEST(AuditParamsTest, OnlyKickAndDisableTellWhatTheyEnded) {
  static const struct {
    const char* api;
    const char* method;
    bool ends;
  } cases[] = {
      {"KALO.API.Auth", "login", false},
      {"KALO.API.Auth", "logout", false},
      {"KALO.Core.CurrentConnection", "kick_connection", true},
      {"KALO.Core.CurrentConnection", "disable_user", true},
      {"KALO.Core.CurrentConnection", "list", false},
  };
  // The method alone is enough to name a row, since no method occurs twice in this table.
  for (const auto& c : cases) EXPECT_EQ(kalo::EndsConnections(c.api, c.method), c.ends) << c.method;
}

}  // namespace
}  // namespace kalocgi
