// Login and logout over HTTP: the token and the cookie, the session line and its access-time file, the
// refusals that all look alike, and the session's end.
#include <json/reader.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "http_fixture.h"
#include "kalo/kalo_sys_admin.h"

namespace kalohttp {
namespace {

using HttpLoginTest = HttpTest;

// Logs in over HTTP through the fixture's Login, LoginAs and Call, then checks both the reply and
// the state it left on disk. ReadLines and ParseSessionLine take the session file apart: one line
// per live session, in the order of the logins, keyed by the id that the cookie carries. Since
// each test counts those lines exactly, it needs a session file that starts without any. The
// pattern here is the form that both secrets, token and id, must match from end to end.
const std::regex kSecretForm("[A-Za-z0-9_-]{32,}");

// A file that cannot be opened gives an empty list, just like an empty file, so the tests of
// refused logins hold whether or not a session file was ever made.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A session line is one member of a JSON object without its braces, so they are added before
// parsing: "abc":{"seq":1} becomes {"abc":{"seq":1}}, and the result is indexed by session id. A
// line that does not parse fails the test but does not stop it, so the caller still gets a value
// back.
Json::Value ParseSessionLine(const std::string& line) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in("{" + line + "}");
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << line;
  return value;
}

TEST_F(HttpLoginTest, LoginGivesTokenAndStrictCookieAndWritesTheSession) {
  // The full browser text is sent so that the record below can be checked for its short form,
  // "Firefox on Linux".
  const ApiReply reply = Login(kAdmin.name, kAdmin.password, "",
                               "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0");
  ASSERT_EQ(reply.code(), 0) << reply.Describe();
  EXPECT_EQ(reply.data()["user"].asString(), "admin");
  EXPECT_TRUE(reply.data()["is_admin"].asBool());
  const std::string token = reply.data()["token"].asString();
  EXPECT_TRUE(std::regex_match(token, kSecretForm)) << token;

  std::string id, attributes;
  ASSERT_TRUE(FindSetCookie(reply.http, "id", &id, &attributes)) << reply.Describe();
  EXPECT_TRUE(std::regex_match(id, kSecretForm)) << id;
  // The two secrets must differ: the id stands in the session file as the key of the line, while
  // the token may appear only in the access-time file.
  EXPECT_NE(id, token);
  for (const char* attribute : {"; Path=/", "; HttpOnly", "; SameSite=Strict"}) {
    EXPECT_NE(attributes.find(attribute), std::string::npos) << attribute << " missing in " << attributes;
  }
  EXPECT_EQ(reply.http.Header("Cache-Control"), "no-store");

  const std::vector<std::string> lines = ReadLines(SessionFile());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].size(), 640u);
  EXPECT_EQ(lines[0].find(token), std::string::npos) << "the token must stay out of the session file";
  const Json::Value record = ParseSessionLine(lines[0]);
  ASSERT_TRUE(record.isMember(id)) << lines[0];
  EXPECT_EQ(record[id]["user"].asString(), "admin");
  EXPECT_EQ(record[id]["client"].asString(), "127.0.0.1");
  EXPECT_EQ(record[id]["agent"].asString(), "Firefox on Linux");
  EXPECT_GE(record[id]["seq"].asInt(), 1);
  EXPECT_GT(record[id]["login_time"].asInt64(), 0);
  // The clock is read after the login, so a login time in seconds can equal it but not pass it.
  EXPECT_LE(record[id]["login_time"].asInt64(), static_cast<Json::Int64>(time(nullptr)));

  struct stat st;
  ASSERT_EQ(stat(AccessFile(id).c_str(), &st), 0);
  // The mask drops the file type bits. Only the owner may read the file, because it holds the
  // token as plain text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(root_.ReadFile("run/sessions.access.time/" + id), token + "\n");
}

TEST_F(HttpLoginTest, EachLoginGetsANewSessionAndTheNextNumber) {
  const WebLogin first = LoginAs(kAlice);
  const WebLogin second = LoginAs(kAlice);
  ASSERT_FALSE(first.id.empty());
  ASSERT_FALSE(second.id.empty());
  EXPECT_NE(first.id, second.id);
  EXPECT_NE(first.token, second.token);
  const std::vector<std::string> lines = ReadLines(SessionFile());
  ASSERT_EQ(lines.size(), 2u);
  // This also checks the order of the lines. Were they swapped, neither id would be found, both
  // lookups would give null, which reads as 0, and the comparison below would fail with 0 > 0.
  const int first_seq = ParseSessionLine(lines[0])[first.id]["seq"].asInt();
  const int second_seq = ParseSessionLine(lines[1])[second.id]["seq"].asInt();
  // The number only has to grow; a gap between two logins is allowed.
  EXPECT_GT(second_seq, first_seq);
}

TEST_F(HttpLoginTest, ConcurrentLoginsEachWriteTheirOwnLine) {
  constexpr int kLogins = 8;
  // Sized before the threads start, so the vector never moves and each thread writes an element of
  // its own without a lock.
  std::vector<ApiReply> replies(kLogins);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLogins; ++i) {
    // The index is captured by value, as the loop goes on changing i while the threads run.
    threads.emplace_back([this, &replies, i] { replies[i] = Login(kBob.name, kBob.password); });
  }
  for (std::thread& thread : threads) thread.join();
  // Sets drop duplicates, so a size of eight at the end means eight different values.
  std::set<std::string> ids, seqs;
  for (int i = 0; i < kLogins; ++i) {
    ASSERT_EQ(replies[i].code(), 0) << "login " << i << ": " << replies[i].Describe();
    std::string id, attributes;
    ASSERT_TRUE(FindSetCookie(replies[i].http, "id", &id, &attributes));
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kLogins));
  const std::vector<std::string> lines = ReadLines(SessionFile());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kLogins));
  for (const std::string& line : lines) {
    const Json::Value record = ParseSessionLine(line);
    // One member per line shows that no two logins ran together in a line; it also makes taking
    // the first member name valid.
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(ids.count(record.getMemberNames()[0]), 1u) << line;
    seqs.insert(std::to_string(record[record.getMemberNames()[0]]["seq"].asInt()));
  }
  EXPECT_EQ(seqs.size(), static_cast<size_t>(kLogins)) << "login numbers must not repeat";
}

TEST_F(HttpLoginTest, RefusedLoginsAllLookTheSame) {
  // Bob is tried below with a wrong password only, for the right password of a disabled account is
  // answered with a code of its own.
  ASSERT_EQ(Tool("kalo-user", {"disable", "bob"}).exit_code, 0);
  static const struct {
    const char* label;
    std::string account;
    std::string password;
  } cases[] = {
      {"wrong password", "alice", "alice-secret-2"},
      {"unknown account", "nobody", "alice-Secret-2"},
      {"disabled account, wrong password", "bob", "bob-secret-3"},
      {"empty account", "", "x"},
      {"empty password", "alice", ""},
      {"account of another's case", "Alice", kAlice.password},
      {"absurdly long account", std::string(300, 'a'), "x"},
      {"account with a line end", "alice\n", kAlice.password},
  };
  ApiReply first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ApiReply reply = Login(c.account, c.password);
    EXPECT_EQ(reply.code(), 400) << reply.Describe();
    EXPECT_FALSE(reply.http.HasHeader("Set-Cookie")) << reply.Describe();
    if (first.http.ok) {
      EXPECT_EQ(reply.http.body, first.http.body);
    }
    // Despite its name, this holds the previous reply. Each body is compared with the one before
    // it, and as equality carries over, all eight must be the same.
    first = reply;
  }
  EXPECT_TRUE(ReadLines(SessionFile()).empty());
}

// The login takes exactly the names that can be added: the longest logs in, and a longer one is refused
// like an unknown account even when the database holds it (stored by hand, as no tool can).
TEST_F(HttpLoginTest, TheLongestNameLogsInAndALongerOneNever) {
  // The line end belongs to the tool's standard input; the logins below send the password without
  // it.
  const std::string password = "long-Secret-4\n";
  const std::string longest(KALO_USER_NAME_MAX, 'l');
  ASSERT_EQ(Tool("kalo-user", {"add", longest, "--password-stdin"}, password).exit_code, 0);
  const ApiReply in = Login(longest, "long-Secret-4");
  EXPECT_EQ(in.code(), 0) << in.Describe();
  EXPECT_EQ(in.data()["user"].asString(), longest);

  const std::string longer(KALO_USER_NAME_MAX + 1, 'm');
  // The account is added under a short name first, so it has a properly stored password and, once
  // renamed, only the length of its name can be the reason for the refusal.
  ASSERT_EQ(Tool("kalo-user", {"add", "m", "--password-stdin"}, password).exit_code, 0);
  const kalotest::RunResult renamed =
      kalotest::RunProgram({"/usr/bin/sqlite3", root_.Path("etc/users.db"),
                            "UPDATE users SET name = '" + longer + "' WHERE name = 'm'"});
  ASSERT_EQ(renamed.exit_code, 0) << renamed.Describe();
  const ApiReply refused = Login(longer, "long-Secret-4");
  EXPECT_EQ(refused.code(), 400) << refused.Describe();
  EXPECT_FALSE(refused.http.HasHeader("Set-Cookie")) << refused.Describe();
  EXPECT_EQ(refused.http.body, Login("nobody", "long-Secret-4").http.body);
  EXPECT_EQ(ReadLines(SessionFile()).size(), 1u) << "only the longest name's session";
}

TEST_F(HttpLoginTest, ParametersMayBeJsonOrPlainTexts) {
  // The password is all digits on purpose: sent plain, 1234 is itself valid JSON, a number, and
  // must still be taken as the text of the password.
  ASSERT_EQ(Tool("kalo-user", {"add", "carol", "--password-stdin"}, "1234\n").exit_code, 0);
  static const struct {
    const char* label;
    const char* account;
    const char* passwd;
  } cases[] = {
      {"both JSON strings", "\"carol\"", "\"1234\""},
      {"both plain", "carol", "1234"},
      {"plain account, JSON password", "carol", "\"1234\""},
  };
  for (const auto& c : cases) {
    ApiCall call;
    call.api = kAuthApi;
    call.method = "login";
    call.params = {{"account", c.account}, {"passwd", c.passwd}};
    const ApiReply reply = Call(call);
    EXPECT_EQ(reply.code(), 0) << c.label << ": " << reply.Describe();
    EXPECT_EQ(reply.data()["user"].asString(), "carol") << c.label;
  }
}

TEST_F(HttpLoginTest, LoginByGetIsRefused) {
  ApiCall call;
  call.api = kAuthApi;
  call.method = "login";
  call.http_method = "GET";
  // Account and password are both right, so the refusal can only come from the GET.
  call.params = {{"account", JsonText(kAlice.name)}, {"passwd", JsonText(kAlice.password)}};
  const ApiReply reply = Call(call);
  EXPECT_EQ(reply.code(), 103) << reply.Describe();
  EXPECT_FALSE(reply.http.HasHeader("Set-Cookie"));
  EXPECT_TRUE(ReadLines(SessionFile()).empty());
}

TEST_F(HttpLoginTest, InfoGivesTheSessionBack) {
  const WebLogin login = LoginAs(kAlice);
  for (const char* http_method : {"GET", "POST"}) {
    ApiCall call;
    call.api = kAuthApi;
    call.method = "info";
    call.http_method = http_method;
    call.login = &login;
    // No token header is sent: info is the call that hands the token back, so the cookie alone
    // must be enough for it.
    call.token = TokenHeader::kNone;
    const ApiReply reply = Call(call);
    ASSERT_EQ(reply.code(), 0) << http_method << ": " << reply.Describe();
    EXPECT_EQ(reply.data()["user"].asString(), "alice");
    EXPECT_FALSE(reply.data()["is_admin"].asBool());
    EXPECT_EQ(reply.data()["token"].asString(), login.token);
  }
}

TEST_F(HttpLoginTest, LongUserAgentGivesAShortAgentText) {
  // Quotes and backslashes each take two characters once escaped in JSON, so these 4000 would fill
  // about 8000 in the session line, far over the bound of 640 checked below. The text also names
  // Safari, yet the short form must say Chrome.
  const std::string agent =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0 Safari/537.36 " +
      std::string(3000, '"') + std::string(1000, '\\');
  const ApiReply reply = Login(kAlice.name, kAlice.password, "", agent);
  ASSERT_EQ(reply.code(), 0) << reply.Describe();
  const std::vector<std::string> lines = ReadLines(SessionFile());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].size(), 640u);
  const Json::Value record = ParseSessionLine(lines[0]);
  EXPECT_EQ(record[record.getMemberNames()[0]]["agent"].asString(), "Chrome on Windows");
}

TEST_F(HttpLoginTest, LogoutEndsTheSession) {
  const WebLogin login = LoginAs(kAlice);
  // A second session that must outlive the logout, to show that only the caller's own is ended.
  const WebLogin other = LoginAs(kBob);
  ApiCall logout;
  logout.api = kAuthApi;
  logout.method = "logout";
  logout.login = &login;
  const ApiReply reply = Call(logout);
  ASSERT_EQ(reply.code(), 0) << reply.Describe();
  EXPECT_TRUE(reply.data().isNull());
  std::string value, attributes;
  ASSERT_TRUE(FindSetCookie(reply.http, "id", &value, &attributes));
  // An empty value together with Max-Age=0 makes the browser drop its cookie at once.
  EXPECT_EQ(value, "");
  EXPECT_NE(attributes.find("Max-Age=0"), std::string::npos) << attributes;

  const std::vector<std::string> lines = ReadLines(SessionFile());
  ASSERT_EQ(lines.size(), 1u) << "only the other session stays";
  EXPECT_EQ(lines[0].find(login.id), std::string::npos);
  EXPECT_NE(lines[0].find(other.id), std::string::npos);
  struct stat st;
  EXPECT_NE(stat(AccessFile(login.id).c_str(), &st), 0);

  ApiCall info;
  info.api = kAuthApi;
  info.method = "info";
  info.login = &login;
  // The old cookie and token are sent again, as a client that kept them would do, and must no
  // longer be accepted.
  EXPECT_EQ(Call(info).code(), 106);
  info.login = &other;
  EXPECT_EQ(Call(info).code(), 0);
}

}  // namespace
}  // namespace kalohttp
