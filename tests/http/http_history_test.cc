// The history API over HTTP: every user reads it, administrators everyone's and others their own, in
// pages newest first with the total, narrowed by type, time and search; bad parameters refused; and a
// kick and a disable through the page recorded with the administrator who did them.
#include <stdlib.h>

#include "fake_server.h"
#include "http_fixture.h"
#include "kalo/kalo_history.h"

namespace kalohttp {
namespace {

// Checks what the history holds after connections end, and who may read which part of it. Records
// get there in two ways: Ended writes them straight into the root through the library, or a test
// ends real connections and web sessions through the API and the tools. Either way they are read
// back over HTTP with History, and Whos reduces a reply to its users in order. As the list is
// newest first, the expected texts run opposite to the order in which the connections ended.
constexpr char kHistoryApi[] = "KALO.API.History";

class HttpHistoryTest : public HttpTest {
 protected:
  ApiReply History(const WebLogin& login, std::vector<std::pair<std::string, std::string>> params = {}) {
    return CallAs(login, kHistoryApi, "list", std::move(params));
  }
  // Records an ended connection in the test's root as a feeder would.
  void Ended(unsigned int pid, const char* who, int type, const char* descr, int how,
             const char* by = nullptr) {
    // The library finds its root through this variable. It is set for the one call and removed
    // again below.
    setenv("KALO_ROOT", root_.path().c_str(), 1);
    // The fields are filled by position, and the casts are there because the record holds plain
    // char pointers. The fixed start time lies before the moment of recording, which the later
    // check of end against start relies on.
    KALO_CURCONN record = {pid,
                           const_cast<char*>("2026/01/02 09:15:02"),
                           const_cast<char*>("192.0.2.9"),
                           const_cast<char*>(who),
                           const_cast<char*>(descr),
                           type};
    EXPECT_EQ(KALOHistoryRecordEnds(&record, 1, how, by), 1);
    unsetenv("KALO_ROOT");
  }
  // One text checks membership and order together: "BOB;bob;alice;" fails if a record is missing,
  // extra or out of place. A reply without items gives an empty text.
  static std::string Whos(const ApiReply& reply) {
    std::string out;
    for (const Json::Value& item : reply.data()["items"]) out += item["who"].asString() + ";";
    return out;
  }
};

TEST_F(HttpHistoryTest, EachUserSeesTheirOwnAndAnAdministratorEveryones) {
  Ended(10, "alice", KALO_CONN_CIFS, "projects", KALO_HISTORY_CLOSED);
  Ended(11, "bob", KALO_CONN_SSH, "pts/1", KALO_HISTORY_KICKED, "admin");
  Ended(12, "BOB", KALO_CONN_FTP, "/", KALO_HISTORY_GONE);
  const WebLogin admin = LoginAs(kAdmin);
  const WebLogin bob = LoginAs(kBob);
  const WebLogin alice = LoginAs(kAlice);
  // Newest first, the records are BOB, bob and alice. Start 1 with limit 1 therefore gives bob,
  // while the total stays 3 because it counts the matches and not the page. PROJ finds "projects"
  // despite its case. The search with U+0000 would find it too if the text were cut at that
  // character, so it has to give nothing. Bob asking for CIFS gets nothing, since the one CIFS
  // record is alice's.
  static const struct {
    const char* label;
    const WebLogin* login;
    std::vector<std::pair<std::string, std::string>> params;
    const char* whos;
    int total;
  } cases[] = {
      {"administrator", &admin, {}, "BOB;bob;alice;", 3},
      {"a page", &admin, {{"start", "1"}, {"limit", "1"}}, "bob;", 3},
      {"by type", &admin, {{"type", "\"SSH\""}}, "bob;", 1},
      {"a search", &admin, {{"filter", "\"PROJ\""}}, "alice;", 1},
      {"a search holding U+0000", &admin, {{"filter", "\"pro\\u0000\""}}, "", 0},
      {"a time range", &admin, {{"since", "0"}, {"until", "1"}}, "", 0},
      {"a user: their own, but for letter case", &bob, {}, "BOB;bob;", 2},
      {"a user asking by type", &bob, {{"type", "\"CIFS\""}}, "", 0},
      {"another user", &alice, {}, "alice;", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ApiReply reply = History(*c.login, c.params);
    ASSERT_EQ(reply.code(), 0) << reply.Describe();
    EXPECT_EQ(Whos(reply), c.whos);
    EXPECT_EQ(reply.data()["total"].asInt(), c.total);
  }
  const ApiReply all = History(admin);
  // Index 1 is bob's SSH connection, recorded second of three.
  const Json::Value& kicked = all.data()["items"][1];
  EXPECT_EQ(kicked["type"].asString(), "SSH");
  EXPECT_EQ(kicked["from"].asString(), "192.0.2.9");
  EXPECT_EQ(kicked["descr"].asString(), "pts/1");
  EXPECT_EQ(kicked["pid"].asInt(), 11);
  EXPECT_EQ(kicked["how"].asString(), "kicked");
  EXPECT_EQ(kicked["by"].asString(), "admin");
  EXPECT_GT(kicked["end"].asInt64(), kicked["start"].asInt64());
  EXPECT_EQ(all.data()["items"][0]["how"].asString(), "gone");
}

TEST_F(HttpHistoryTest, BadParametersAreRefusedAndReadingIsNotAudited) {
  const WebLogin admin = LoginAs(kAdmin);
  // Counted after the login, so that lines written by it do not disturb the comparison.
  const size_t before = AuditLines().size();
  ApiCall by_get;
  by_get.api = kHistoryApi;
  by_get.method = "list";
  by_get.login = &admin;
  by_get.http_method = "GET";
  by_get.token = TokenHeader::kNone;
  EXPECT_EQ(Call(by_get).code(), 0) << "a reading call needs neither POST nor the token";
  EXPECT_EQ(AuditLines().size(), before);
  // The values are raw JSON, so "\"ten\"" is a text where a number belongs and 4 a number where a
  // text belongs. The byte 0xff occurs in no valid UTF-8 and has a code of its own, 117.
  static const struct {
    const char* label;
    const char* name;
    const char* value;
    int code;
  } bad[] = {{"negative start", "start", "-1", 114},       {"zero limit", "limit", "0", 114},
             {"limit too large", "limit", "201", 114},     {"text limit", "limit", "\"ten\"", 114},
             {"unknown type", "type", "\"GOPHER\"", 114},  {"numeric type", "type", "4", 114},
             {"text time", "since", "\"yesterday\"", 114}, {"search not UTF-8", "filter", "\"\xff\"", 117},
             {"filter no text", "filter", "[1]", 114}};
  for (const auto& c : bad) EXPECT_EQ(History(admin, {{c.name, c.value}}).code(), c.code) << c.label;
  // With 201 refused above, this pins the largest limit at exactly 200.
  EXPECT_EQ(History(admin, {{"limit", "200"}}).code(), 0);
}

TEST_F(HttpHistoryTest, AKickAndADisableAreRecordedWithTheirAdministrator) {
  // One process for each user, so the kick of alice's connection and the disabling of bob act on
  // different pids. The array keeps both FakeServer objects until the test ends.
  std::unique_ptr<kalotest::FakeServer> servers[2];
  const char* const users[2] = {"alice", "bob"};
  for (int i = 0; i < 2; ++i) {
    kalotest::FakeServerOptions options;
    options.name = "smbd";
    std::string error;
    servers[i] = kalotest::FakeServer::Start(options, &error);
    ASSERT_NE(servers[i], nullptr) << error;
    const kalotest::RunResult added =
        Tool("kalo-connlog", {"add", "--pid", std::to_string(servers[i]->pid()), "--type", "CIFS", "--user",
                              users[i], "--from", "192.0.2.10"});
    ASSERT_EQ(added.exit_code, 0) << added.Describe();
  }
  const WebLogin admin = LoginAs(kAdmin);
  ApiCall kick;
  // The api is left at ApiCall's default, kConnApi, which serves both kick_connection and
  // disable_user.
  kick.method = "kick_connection";
  kick.login = &admin;
  // The pid is known just at run time, so the JSON is put together here. User, address and type
  // repeat what kalo-connlog was given for that pid.
  kick.params = {{"service_conn", "[{\"pid\":" + std::to_string(servers[0]->pid()) +
                                      ",\"who\":\"alice\",\"from\":\"192.0.2.10\",\"type\":\"CIFS\"}]"}};
  ASSERT_EQ(Call(kick).code(), 0);
  ApiCall disable;
  disable.method = "disable_user";
  disable.login = &admin;
  disable.params = {{"users", R"(["bob"])"}};
  ASSERT_EQ(Call(disable).code(), 0);
  const ApiReply reply = History(admin);
  ASSERT_EQ(reply.code(), 0) << reply.Describe();
  // The kick came first and the disable second, so bob's record leads.
  ASSERT_EQ(Whos(reply), "bob;alice;") << reply.Describe();
  const Json::Value& items = reply.data()["items"];
  EXPECT_EQ(items[0]["how"].asString(), "disabled");
  EXPECT_EQ(items[1]["how"].asString(), "kicked");
  for (const Json::Value& item : items) {
    EXPECT_EQ(item["by"].asString(), "admin");
    EXPECT_EQ(item["type"].asString(), "CIFS");
  }
  // The log's row of the kicked process goes later, as a prune; it stays a kick.
  ASSERT_EQ(Tool("kalo-connlog", {"prune"}).exit_code, 0);
  // Still two records: pruning the kicked process's row adds no second end for the same
  // connection.
  EXPECT_EQ(Whos(History(admin)), "bob;alice;");
  EXPECT_EQ(History(admin).data()["items"][1]["how"].asString(), "kicked");
}

// Web sessions: a logout and an expiry are closes, a kick and a disable name their administrator.
TEST_F(HttpHistoryTest, WebSessionsEndInTheHistoryWithHowTheyEnded) {
  const WebLogin admin = LoginAs(kAdmin);
  const WebLogin alice = LoginAs(kAlice, "127.0.0.2");
  const WebLogin bob = LoginAs(kBob);
  const WebLogin bob_again = LoginAs(kBob, "127.0.0.3");
  ApiCall logout;
  logout.api = kAuthApi;
  logout.method = "logout";
  logout.login = &bob;
  ASSERT_EQ(Call(logout).code(), 0);
  ApiCall kick;
  kick.method = "kick_connection";
  kick.login = &admin;
  // A web session is named by user and address, without a pid as a service connection has.
  kick.params = {{"http_conn", R"([{"who":"alice","from":"127.0.0.2"}])"}};
  ASSERT_EQ(Call(kick).code(), 0);
  ApiCall disable;
  // Disables through the accounts API, where the test before used disable_user of kConnApi.
  disable.api = "KALO.API.Accounts";
  disable.method = "disable";
  disable.login = &admin;
  disable.params = {{"users", R"(["bob"])"}};
  ASSERT_EQ(Call(disable).code(), 0);
  // Alice's second session comes from the default address, which sets it apart from the kicked one
  // at 127.0.0.2.
  const WebLogin carol_like = LoginAs(kAlice);
  // 100000 seconds are more than 27 hours, long enough for the prune to end the session as
  // expired.
  AgeSession(carol_like.id, 100000);
  ASSERT_EQ(Tool("kalo-web-prune", {}).exit_code, 0);

  const ApiReply reply = History(admin, {{"type", "\"HTTP/HTTPS\""}});
  ASSERT_EQ(reply.code(), 0) << reply.Describe();
  std::vector<std::string> seen;
  for (const Json::Value& item : reply.data()["items"]) {
    seen.push_back(item["who"].asString() + " " + item["from"].asString() + " " + item["how"].asString() +
                   " " + item["by"].asString());
  }
  // The ends in reverse: expiry, disable, kick, logout. A close names nobody, which leaves the
  // trailing space after "closed". The administrator's own session is still live and so is absent.
  EXPECT_EQ(seen, (std::vector<std::string>{"alice 127.0.0.1 closed ", "bob 127.0.0.3 disabled admin",
                                            "alice 127.0.0.2 kicked admin", "bob 127.0.0.1 closed "}))
      << reply.Describe();
  for (const Json::Value& item : reply.data()["items"]) {
    EXPECT_GT(item["pid"].asInt(), 0) << "the login counter";
    // Equal times are allowed, as a session here can start and end within the same second.
    EXPECT_LE(item["start"].asInt64(), item["end"].asInt64());
  }
}

}  // namespace
}  // namespace kalohttp
