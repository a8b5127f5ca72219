// entry.cgi as FastCGI on one process (max-procs 1): request after request of different users on the
// same process, none seeing anything of another (caller, rights, parameters, errors, cookies, the
// request's variables), and the report download, larger than a pipe holds, reaching only its request.
#include <dirent.h>

#include <fstream>
#include <set>

#include "http_fixture.h"

namespace kalohttp {
namespace {

// With a single process, consecutive requests share its memory, so anything left over from one
// would show in the next. The tests use this by alternating logins, parameters, failing calls and
// downloads, and by comparing each answer with what its own request should give. SetUp loads 3000
// rows once the base fixture is up, and the totals in the tests follow from them plus the web
// sessions logged in at that point; a change to the import changes those numbers too.
class HttpFastCgiTest : public HttpTest {
 protected:
  int FastCgiProcesses() const override { return 1; }

  void SetUp() override {
    HttpTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // import would run against a half-built fixture.
    if (HasFatalFailure()) return;
    std::string lines;
    // Even numbers go to alice and odd ones to bob, 1500 rows each, named share0 to share2999. i %
    // 250 keeps the last part of the address within 0 to 249.
    for (int i = 0; i < 3000; ++i) {
      lines += "{\"pid\":" + std::to_string(200000 + i) +
               ",\"time\":\"2026/12/22 09:15:02\",\"from\":\"192.0.2." + std::to_string(i % 250) +
               "\",\"who\":\"" + (i % 2 == 0 ? "alice" : "bob") + "\",\"descr\":\"/export/share" +
               std::to_string(i) + "\",\"type\":\"CIFS\"}\n";
    }
    const kalotest::RunResult imported = Tool("kalo-connlog", {"import", "-"}, lines);
    ASSERT_EQ(imported.exit_code, 0) << imported.Describe();
  }

  // The entry.cgi processes that lighttpd started.
  std::set<pid_t> EntryProcesses() const {
    // Linux lists children per thread, so each thread's file under task is read. The "." and ".."
    // entries lead to no such file and add nothing. If the folder cannot be opened the set is
    // empty, which fails the size check in the test that uses it.
    std::set<pid_t> found;
    const std::string tasks = "/proc/" + std::to_string(server_->pid()) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr) return found;
    while (const dirent* entry = readdir(folder)) {
      std::ifstream children(tasks + "/" + entry->d_name + "/children");
      pid_t child;
      while (children >> child) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        // The name is compared because the server may have other children. A process that ended in
        // the meantime has no comm to read and is skipped.
        if (std::getline(comm, name) && name == "entry.cgi") found.insert(child);
      }
    }
    closedir(folder);
    return found;
  }

  ApiReply Info(const WebLogin& login) {
    ApiCall call;
    call.api = kAuthApi;
    call.method = "info";
    call.login = &login;
    return Call(call);
  }

  // Leaves api at ApiCall's default, unlike Info, which names the auth API.
  ApiReply List(const WebLogin& login, std::vector<std::pair<std::string, std::string>> params) {
    ApiCall call;
    call.method = "list";
    call.http_method = "GET";
    call.params = std::move(params);
    call.login = &login;
    return Call(call);
  }
};

TEST_F(HttpFastCgiTest, OneProcessServesEveryRequest) {
  const WebLogin admin = LoginAs(kAdmin);
  // Taken after a login, so the process has already served a request. Comparing pids rather than
  // counts also catches a process that was replaced by a new one.
  const std::set<pid_t> before = EntryProcesses();
  ASSERT_EQ(before.size(), 1u) << Logs();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Info(admin).code(), 0);
  EXPECT_EQ(EntryProcesses(), before);
}

TEST_F(HttpFastCgiTest, UsersTakingTurnsSeeOnlyTheirOwnCall) {
  const WebLogin admin = LoginAs(kAdmin);
  const WebLogin alice = LoginAs(kAlice);
  // Further rounds make the refused call at the end of one round come before the admin call that
  // opens the next.
  for (int round = 0; round < 3; ++round) {
    // The caller and the rights.
    const ApiReply admin_info = Info(admin);
    ASSERT_EQ(admin_info.code(), 0) << admin_info.Describe();
    EXPECT_EQ(admin_info.data()["user"].asString(), "admin");
    EXPECT_TRUE(admin_info.data()["is_admin"].asBool());
    const ApiReply alice_info = Info(alice);
    EXPECT_EQ(alice_info.data()["user"].asString(), "alice");
    EXPECT_FALSE(alice_info.data()["is_admin"].asBool());
    EXPECT_EQ(List(alice, {{"limit", "50"}}).code(), 105) << "an administrator's call came before";
    // The parameters: a filter and a page size of one call are not those of the next.
    const ApiReply filtered = List(admin, {{"filter", "\"/export/share7\""}, {"limit", "5"}});
    ASSERT_EQ(filtered.code(), 0) << filtered.Describe();
    // The filter matches part of the text: 1 + 10 + 100 = 111 names begin with share7, as numbers
    // stop at 2999. total counts every match, while items holds only the page of 5.
    EXPECT_EQ(filtered.data()["total"].asInt(), 111) << "share7, share70 to 79 and share700 to 799";
    EXPECT_EQ(filtered.data()["items"].size(), 5u);
    const ApiReply whole = List(admin, {});
    ASSERT_EQ(whole.code(), 0) << whole.Describe();
    EXPECT_EQ(whole.data()["total"].asInt(), 3002) << "every row and the two web sessions";
    ApiCall own;
    own.method = "list_by_user";
    own.http_method = "GET";
    own.login = &alice;
    const ApiReply alice_rows = Call(own);
    ASSERT_EQ(alice_rows.code(), 0) << alice_rows.Describe();
    // 1500 rows with even numbers and one session.
    EXPECT_EQ(alice_rows.data()["total"].asInt(), 1501) << "her rows and her web session";
    // The errors: a refused call leaves nothing for the next one.
    ApiCall broken;
    broken.method = "no_such_method";
    broken.login = &admin;
    EXPECT_EQ(Call(broken).code(), 101);
    EXPECT_EQ(Info(alice).code(), 0);
  }
}

TEST_F(HttpFastCgiTest, NoRequestVariableOrCookieReachesTheNextRequest) {
  const WebLogin admin = LoginAs(kAdmin);
  // A session cookie, then none: the second call has no session.
  ASSERT_EQ(Info(admin).code(), 0);
  ApiCall anonymous;
  anonymous.api = kAuthApi;
  anonymous.method = "info";
  EXPECT_EQ(Call(anonymous).code(), 106);
  // The anti-forgery header, then none.
  ApiCall kick;
  kick.method = "kick_connection";
  // Both lists are empty, so the call ends no connection and the admin session lasts for the rest
  // of the test.
  kick.params = {{"service_conn", "[]"}, {"http_conn", "[]"}};
  kick.login = &admin;
  // Only the token matters here, so any code but 119 will do. The second call differs in nothing
  // but the missing header.
  EXPECT_NE(Call(kick).code(), 119);
  kick.token = TokenHeader::kNone;
  EXPECT_EQ(Call(kick).code(), 119);
  // A cookie that names no session is expired in its answer only.
  ApiCall stale = anonymous;
  stale.cookie = "id=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const ApiReply expired = Call(stale);
  EXPECT_EQ(expired.code(), 106);
  EXPECT_TRUE(expired.http.HasHeader("Set-Cookie")) << expired.Describe();
  const ApiReply next = Info(admin);
  EXPECT_EQ(next.code(), 0);
  EXPECT_FALSE(next.http.HasHeader("Set-Cookie")) << next.Describe();
  // A login's cookie and the browser's name are its own: the next login has neither.
  const ApiReply first = Login(kAlice.name, kAlice.password, "",
                               "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0");
  ASSERT_EQ(first.code(), 0) << first.Describe();
  EXPECT_FALSE(Info(admin).http.HasHeader("Set-Cookie"));
  const ApiReply second = Login(kBob.name, kBob.password);
  ASSERT_EQ(second.code(), 0) << second.Describe();
  std::string alice_id, bob_id, attributes;
  ASSERT_TRUE(FindSetCookie(first.http, "id", &alice_id, &attributes));
  ASSERT_TRUE(FindSetCookie(second.http, "id", &bob_id, &attributes));
  EXPECT_NE(alice_id, bob_id);
  // The filter may also match other rows, so the loop counts by type. Three sessions are expected:
  // admin, alice and bob. The calls without a valid session must have added none.
  const ApiReply sessions = List(admin, {{"filter", "\"HTTP\""}, {"limit", "50"}});
  ASSERT_EQ(sessions.code(), 0) << sessions.Describe();
  int seen = 0;
  for (const Json::Value& item : sessions.data()["items"]) {
    if (item["type"].asString() != "HTTP/HTTPS") continue;
    ++seen;
    const std::string who = item["who"].asString();
    // Only alice's login sent a browser name. Bob's came later on the same process, so "Unknown"
    // in his row shows that hers was not kept.
    EXPECT_EQ(item["descr"].asString(), who == "alice" ? "Firefox on Linux" : "Unknown") << who;
  }
  EXPECT_EQ(seen, 3) << sessions.Describe();
}

TEST_F(HttpFastCgiTest, TheDownloadReachesItsRequestWholeAndNothingElse) {
  const WebLogin admin = LoginAs(kAdmin);
  const WebLogin alice = LoginAs(kAlice);
  for (int round = 0; round < 2; ++round) {
    ApiCall call;
    call.method = "download";
    // "export" is part of each imported row's descr but not of the web sessions, so the report
    // holds exactly the 3000 imported rows.
    call.params = {{"sort_by", "\"who\""}, {"sort_direction", "\"ASC\""}, {"filter", "\"export\""}};
    call.login = &admin;
    const ApiReply report = Call(call);
    ASSERT_TRUE(report.http.ok) << report.http.error;
    EXPECT_EQ(report.http.status, 200);
    EXPECT_EQ(report.http.Header("Content-Disposition"), "attachment; filename=\"currentlog.html\"")
        << report.Describe();
    EXPECT_GT(report.http.body.size(), 200000u) << "more than a pipe holds at once";
    size_t rows = 0;
    for (size_t at = report.http.body.find("<tr>"); at != std::string::npos;
         at = report.http.body.find("<tr>", at + 1)) {
      ++rows;
    }
    EXPECT_EQ(rows, 3001u) << "the title row and every connection";
    EXPECT_NE(report.http.body.find("/export/share2999"), std::string::npos);
    // The closing tag is 7 characters long, so this holds only if it ends the body, with nothing
    // of another answer after it.
    EXPECT_EQ(report.http.body.rfind("</html>"), report.http.body.size() - 7);
    // The next answer is an envelope of its own.
    const ApiReply info = Info(alice);
    EXPECT_TRUE(info.json) << info.Describe();
    EXPECT_EQ(info.data()["user"].asString(), "alice");
    EXPECT_FALSE(info.http.HasHeader("Content-Disposition"));
    // The same call with only the login changed: alice must get a plain refusal, without the
    // download header of the admin's report. The second round then downloads again after that
    // refusal.
    call.login = &alice;
    const ApiReply refused = Call(call);
    EXPECT_EQ(refused.code(), 105) << refused.Describe();
    EXPECT_FALSE(refused.http.HasHeader("Content-Disposition"));
  }
}

}  // namespace
}  // namespace kalohttp
