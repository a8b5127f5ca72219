// The audit log over HTTP: one line for each call that changes state (login, logout, kick_connection,
// disable_user), refused ones included, none for reading calls, and no secret in it or in the system
// log. The kick and the disable run for real, on a fake server process and web sessions.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <regex>

#include "http_fixture.h"

namespace kalohttp {
namespace {

using HttpAuditTest = HttpTest;

// The audit lines of one method.
std::vector<Json::Value> LinesOf(const std::vector<Json::Value>& lines, const std::string& method) {
  // Copies the matching lines in log order, so a caller can pass the temporary result of
  // AuditLines() and keep what comes back.
  std::vector<Json::Value> found;
  for (const Json::Value& line : lines) {
    if (line["method"].asString() == method) found.push_back(line);
  }
  return found;
}

// Checks the members that lines of calls share. Address and channel are fixed, so it suits only
// calls made over the web from 127.0.0.1. An empty caller means that no user was established.
void ExpectLine(const Json::Value& line, const char* api, const char* method, const char* caller, int code) {
  SCOPED_TRACE(line.toStyledString());
  EXPECT_EQ(line["api"].asString(), api);
  EXPECT_EQ(line["method"].asString(), method);
  EXPECT_EQ(line["caller"].asString(), caller);
  EXPECT_EQ(line["client"].asString(), "127.0.0.1");
  EXPECT_EQ(line["through"].asString(), "web");
  EXPECT_EQ(line["code"].asInt(), code);
  // Only the shape of the time is checked, not its value, so the test does not depend on the
  // clock.
  EXPECT_TRUE(std::regex_match(line["time"].asString(), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)")));
  // The object is there even when the call had no parameters, as with logout.
  EXPECT_TRUE(line["asked"].isObject());
}

TEST_F(HttpAuditTest, LoginAndLogoutLeaveOneLineEachAndNoSecret) {
  ASSERT_EQ(Login(kAlice.name, "not-her-Password").code(), 400);
  const WebLogin login = LoginAs(kAlice);
  ApiCall logout;
  logout.api = kAuthApi;
  logout.method = "logout";
  logout.login = &login;
  ASSERT_EQ(Call(logout).code(), 0);

  const std::vector<Json::Value> lines = AuditLines();
  ASSERT_EQ(lines.size(), 3u);
  // The name tried is not proven by a failed login, so it stands under "asked" and the caller
  // stays empty.
  ExpectLine(lines[0], kAuthApi, "login", "", 400);
  EXPECT_EQ(lines[0]["asked"]["account"].asString(), "alice");
  EXPECT_EQ(lines[0]["asked"].size(), 1u) << "the password is left out";
  ExpectLine(lines[1], kAuthApi, "login", "alice", 0);
  ExpectLine(lines[2], kAuthApi, "logout", "alice", 0);

  struct stat st;
  ASSERT_EQ(stat(root_.Path("var/audit.log").c_str(), &st), 0);
  // Only the owner may read or write the log, since it tells who did what and from where.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A session line that is no record is logged; that message shows the capture of the system log works.
  const std::string broken_id(43, 'B');
  // The line is appended, so alice's logins before it are left alone. Its "user" is a number where
  // a name belongs, which makes the record invalid.
  ASSERT_TRUE(root_.WriteFile("run/sessions",
                              root_.ReadFile("run/sessions") + "\"" + broken_id + "\":{\"user\":1}\n"));
  ApiCall broken;
  broken.api = kAuthApi;
  broken.method = "info";
  // No login ever gave out this id, so the cookie is written by hand to make the server look up
  // the broken line.
  broken.cookie = "id=" + broken_id;
  EXPECT_EQ(Call(broken).code(), 106);
  EXPECT_TRUE(syslog_->Contains("format error")) << syslog_->Dump();

  const std::string audit = root_.ReadFile("var/audit.log");
  const std::string syslog = syslog_->Dump();
  for (const std::string& secret :
       {std::string("not-her-Password"), std::string(kAlice.password), login.token, login.id}) {
    EXPECT_EQ(audit.find(secret), std::string::npos) << "audit log holds a secret: " << audit;
    EXPECT_EQ(syslog.find(secret), std::string::npos) << "system log holds a secret: " << syslog;
  }
}

TEST_F(HttpAuditTest, KickConnectionEndsProcessAndSessionAndIsAudited) {
  kalotest::FakeServerOptions options;
  options.name = "smbd";
  std::string error;
  std::unique_ptr<kalotest::FakeServer> smbd = kalotest::FakeServer::Start(options, &error);
  ASSERT_NE(smbd, nullptr) << error;
  const std::string pid = std::to_string(smbd->pid());
  // Enters the process in the live connection log. The kick acts on connections found there, so
  // without this step the server process would not be ended.
  ASSERT_EQ(Tool("kalo-connlog", {"add", "--pid", pid, "--type", "CIFS", "--user", "bob", "--from",
                                  "192.0.2.9", "--descr", "projects"})
                .exit_code,
            0);
  const WebLogin bob = LoginAs(kBob);
  const WebLogin admin = LoginAs(kAdmin);

  // No api is set: the default is the connection API, as the audit line checked below confirms.
  ApiCall kick;
  kick.method = "kick_connection";
  kick.login = &admin;
  kick.params = {
      {"service_conn", R"([{"pid":)" + pid + R"(,"who":"bob","from":"192.0.2.9","type":"CIFS"}])"},
      {"http_conn", R"([{"who":"bob","from":"127.0.0.1"}])"},
  };
  const ApiReply reply = Call(kick);
  ASSERT_EQ(reply.code(), 0) << reply.Describe();
  int status = 0;
  EXPECT_TRUE(smbd->WaitForExit(30, &status)) << "the server process must end";
  ApiCall info;
  info.api = kAuthApi;
  info.method = "info";
  info.login = &bob;
  EXPECT_EQ(Call(info).code(), 106) << "bob's web session must end";
  info.login = &admin;
  // Admin and bob are at the same address, so this shows that a session is matched by user as well
  // as by address.
  EXPECT_EQ(Call(info).code(), 0) << "the caller's own session stays";

  const std::vector<Json::Value> kicks = LinesOf(AuditLines(), "kick_connection");
  ASSERT_EQ(kicks.size(), 1u);
  ExpectLine(kicks[0], kConnApi, "kick_connection", "admin", 0);
  // The pid was sent as a number. The JSON library turns it into text here, so it can be compared
  // with the string.
  EXPECT_EQ(kicks[0]["asked"]["service_conn"][0]["pid"].asString(), pid);
  EXPECT_EQ(kicks[0]["asked"]["http_conn"][0]["who"].asString(), "bob");
  EXPECT_EQ(kicks[0]["ended"], 2) << "the server process and bob's web session";
}

TEST_F(HttpAuditTest, EndedCountsTheProcessesAndSessionsThatTrulyEnded) {
  std::vector<std::unique_ptr<kalotest::FakeServer>> servers;
  std::string service_conn = "[";
  // Two connections of one user that differ only in process and address, so that each must be
  // matched and counted on its own.
  for (const char* from : {"192.0.2.9", "192.0.2.10"}) {
    kalotest::FakeServerOptions options;
    options.name = "smbd";
    std::string error;
    servers.push_back(kalotest::FakeServer::Start(options, &error));
    ASSERT_NE(servers.back(), nullptr) << error;
    const std::string pid = std::to_string(servers.back()->pid());
    ASSERT_EQ(Tool("kalo-connlog", {"add", "--pid", pid, "--type", "CIFS", "--user", "bob", "--from", from})
                  .exit_code,
              0);
    // The text starts as "[", so a size above 1 means that an entry is already there and a comma
    // is needed before the next.
    service_conn += std::string(service_conn.size() > 1 ? "," : "") + R"({"pid":)" + pid +
                    R"(,"who":"bob","from":")" + from + R"(","type":"CIFS"})";
  }
  // Not in the live log: asked for, but nothing of it is ended or counted.
  service_conn += R"(,{"pid":1,"who":"bob","from":"192.0.2.99","type":"CIFS"}])";
  const WebLogin bob = LoginAs(kBob);
  const WebLogin admin = LoginAs(kAdmin);

  ApiCall kick;
  kick.method = "kick_connection";
  kick.login = &admin;
  // Five entries are asked for in all: three connections and two sessions. Two of them, the one
  // with pid 1 and the session of "nobody", match nothing.
  kick.params = {
      {"service_conn", service_conn},
      {"http_conn", R"([{"who":"bob","from":"127.0.0.1"},{"who":"nobody","from":"127.0.0.1"}])"},
  };
  const ApiReply reply = Call(kick);
  ASSERT_EQ(reply.code(), 0) << reply.Describe();
  // The number ended goes to the audit trail only; clients keep getting a null data member.
  EXPECT_EQ(reply.http.body, "{\"success\":true,\"data\":null}\n") << "the answer is as it always was";
  // The answer alone does not prove that the processes are gone, so each one is waited for.
  for (const auto& server : servers) {
    int status = 0;
    EXPECT_TRUE(server->WaitForExit(30, &status));
  }
  const std::vector<Json::Value> kicks = LinesOf(AuditLines(), "kick_connection");
  ASSERT_EQ(kicks.size(), 1u);
  // Two server processes and bob's web session. The entries that matched nothing add nothing,
  // although the call as a whole still succeeds with code 0.
  EXPECT_EQ(kicks[0]["ended"], 3) << kicks[0].toStyledString();
  EXPECT_TRUE(
      syslog_->Contains("audit: admin from 127.0.0.1 through web: KALO.Core.CurrentConnection "
                        "kick_connection code 0 ended 3"))
      << syslog_->Dump();
  bool notice = false;
  for (const kalotest::LogMessage& message : syslog_->Messages()) {
    // Only texts that begin with "audit: " are looked at, so a notice about something else cannot
    // satisfy the check.
    if (message.text.find("audit: ") == 0) notice = notice || message.level == LOG_NOTICE;
  }
  EXPECT_TRUE(notice) << "the audit line goes to the system log at notice level";
}

TEST_F(HttpAuditTest, DisableUserEndsTheUsersSessionsAndIsAudited) {
  const WebLogin bob = LoginAs(kBob);
  const WebLogin admin = LoginAs(kAdmin);
  ApiCall disable;
  // This is the connection API's own way to disable an account. It must have the same effects as
  // the accounts API: stored state, ended sessions and an audit line.
  disable.method = "disable_user";
  disable.login = &admin;
  disable.params = {{"users", R"(["bob"])"}};
  const ApiReply reply = Call(disable);
  ASSERT_EQ(reply.code(), 0) << reply.Describe();
  EXPECT_EQ(Tool("kalo-user", {"show", "bob"}).out, "{\"name\":\"bob\",\"admin\":false,\"disabled\":true}\n");
  ApiCall info;
  info.api = kAuthApi;
  info.method = "info";
  info.login = &bob;
  // Bob's cookie from before the change is refused with 106, while a fresh login with the right
  // password gets 402.
  EXPECT_EQ(Call(info).code(), 106);
  EXPECT_EQ(Login(kBob.name, kBob.password).code(), 402) << "told that the account is disabled";

  const std::vector<Json::Value> disables = LinesOf(AuditLines(), "disable_user");
  ASSERT_EQ(disables.size(), 1u);
  ExpectLine(disables[0], kConnApi, "disable_user", "admin", 0);
  Json::Value users(Json::arrayValue);
  users.append("bob");
  EXPECT_EQ(disables[0]["asked"]["users"], users);
  EXPECT_EQ(disables[0]["ended"], 1) << "bob's one web session";
}

TEST_F(HttpAuditTest, RefusedChangesAreAuditedReadingIsNot) {
  const WebLogin admin = LoginAs(kAdmin);
  const WebLogin alice = LoginAs(kAlice);
  // Taken after the logins, which leave lines themselves, so any growth would come from the two
  // reading calls.
  const size_t before = AuditLines().size();

  ApiCall list;
  list.method = "list";
  list.login = &admin;
  ASSERT_EQ(Call(list).code(), 0);
  ApiCall info;
  info.api = kAuthApi;
  info.method = "info";
  info.login = &admin;
  ASSERT_EQ(Call(info).code(), 0);
  EXPECT_EQ(AuditLines().size(), before) << "reading calls leave no line";

  // One call is changed step by step so that each refusal has a single cause: no token (119), no
  // administrator (105), no session (106).
  ApiCall disable;
  disable.method = "disable_user";
  disable.params = {{"users", R"(["bob"])"}};
  disable.login = &admin;
  disable.token = TokenHeader::kNone;
  ASSERT_EQ(Call(disable).code(), 119);
  disable.login = &alice;
  // The token is put back, or alice's call would lack it too and would not test the administrator
  // check alone.
  disable.token = TokenHeader::kSession;
  ASSERT_EQ(Call(disable).code(), 105);
  disable.login = nullptr;
  ASSERT_EQ(Call(disable).code(), 106);

  const std::vector<Json::Value> disables = LinesOf(AuditLines(), "disable_user");
  ASSERT_EQ(disables.size(), 3u);
  // A missing token does not hide the caller: the session is still known, so the refused change is
  // recorded under admin's name. Only the call without a session has an empty caller.
  ExpectLine(disables[0], kConnApi, "disable_user", "admin", 119);
  ExpectLine(disables[1], kConnApi, "disable_user", "alice", 105);
  ExpectLine(disables[2], kConnApi, "disable_user", "", 106);
}

TEST_F(HttpAuditTest, LongValuesAreLeftOut) {
  const WebLogin admin = LoginAs(kAdmin);
  std::string users = "[";
  // 400 quoted names with commas and brackets make 4691 bytes, too long to be kept in the line.
  for (int i = 0; i < 400; ++i)
    users += std::string(i == 0 ? "" : ",") + "\"nobody" + std::to_string(i) + "\"";
  users += "]";
  ApiCall disable;
  disable.method = "disable_user";
  disable.params = {{"users", users}};
  disable.login = &admin;
  // The answer does not matter here, only the line that the call leaves.
  Call(disable);
  const std::vector<Json::Value> disables = LinesOf(AuditLines(), "disable_user");
  ASSERT_EQ(disables.size(), 1u);
  // The value is replaced by an object with its length in bytes as sent, so the line stays short
  // but still shows that something large was asked.
  EXPECT_EQ(disables[0]["asked"]["users"]["left_out_bytes"].asUInt64(), users.size());
}

TEST_F(HttpAuditTest, HostileCallsWithoutASessionWriteAFewKilobytes) {
  constexpr int kHostile = 40;
  std::vector<std::pair<std::string, std::string>> junk;
  // Twenty values of 2050 bytes with their quotes are about 41 KB for each call, or some 1.6 MB
  // over the 40 calls. The log may grow to 8 KB at most.
  for (int i = 0; i < 20; ++i)
    junk.emplace_back("junk" + std::to_string(i), JsonText(std::string(2048, 'j')));
  // Even rounds try a login, odd ones a disable_user, so the limit is tested across both APIs. The
  // parameter each call does define is long as well.
  for (int i = 0; i < kHostile; ++i) {
    ApiCall call;
    call.api = i % 2 == 0 ? kAuthApi : kConnApi;
    call.method = i % 2 == 0 ? "login" : "disable_user";
    call.params = junk;
    call.params.emplace_back(i % 2 == 0 ? "account" : "users", JsonText(std::string(2048, 'a')));
    call.params.emplace_back("passwd", JsonText("guess"));
    call.token = TokenHeader::kNone;
    ASSERT_NE(Call(call).code(), 0);
  }
  const std::string audit = root_.ReadFile("var/audit.log");
  EXPECT_LE(audit.size(), 8192u) << audit.substr(0, 2000);
  EXPECT_EQ(audit.find("jjjj"), std::string::npos) << "parameters the call does not define stay out";

  // Once the minute is over, the prune writes the count of the calls that got no line of their own.
  StateRows("UPDATE unaudited_calls SET minute = minute - 1");
  // The rows were moved back by one minute just above, so the prune finds that minute finished and
  // the test need not wait for it.
  ASSERT_EQ(Tool("kalo-web-prune", {}).exit_code, 0);
  long long full = 0, counted = 0;
  // A line is either a summary, which adds its count, or the full line of one call. If 4 calls had
  // full lines, the summaries would have to add up to 36.
  for (const Json::Value& line : AuditLines()) {
    if (line.isMember("calls_without_session")) {
      EXPECT_EQ(line["client"].asString(), "127.0.0.1");
      counted += line["calls_without_session"].asInt64();
    } else {
      ++full;
    }
  }
  EXPECT_GE(full, 1);
  // The sum is taken before admin logs in below, as that login's line would be counted as a full
  // one.
  EXPECT_EQ(full + counted, kHostile) << "every call is written or counted";

  // A call with a session still gets its line with what it acts on.
  const WebLogin admin = LoginAs(kAdmin);
  ApiCall disable;
  disable.method = "disable_user";
  disable.login = &admin;
  disable.params = {{"users", R"(["bob"])"}, {"junk", JsonText("x")}};
  ASSERT_EQ(Call(disable).code(), 0);
  const std::vector<Json::Value> disables = LinesOf(AuditLines(), "disable_user");
  // The last line is read with back(), which needs a vector that is not empty. Earlier lines may
  // belong to the refused calls above, so only the last is this call's.
  ASSERT_FALSE(disables.empty());
  ExpectLine(disables.back(), kConnApi, "disable_user", "admin", 0);
  EXPECT_EQ(disables.back()["asked"]["users"][0].asString(), "bob");
  EXPECT_FALSE(disables.back()["asked"].isMember("junk"));
}

// The call keeps its answer, but the line it could not leave is an error in the system log and in the
// web server's error log (lighttpd takes entry.cgi's stderr there, as CGI and as FastCGI alike), with
// who did what.
TEST_F(HttpAuditTest, ALineThatCannotBeWrittenIsAnErrorInTheServerLogs) {
  // A folder in the place of the log cannot be opened for writing, whatever rights the server runs
  // with. It has to be there before the login, which would otherwise create the file.
  ASSERT_TRUE(root_.MakeFolder("var/audit.log"));
  const WebLogin alice = LoginAs(kAlice);
  ASSERT_FALSE(alice.id.empty()) << "the login itself succeeds";
  // Both logs must carry this same description; only the words before it differ, "Fail to write
  // the" in the system log and "entry.cgi: cannot write the" in the server's.
  const std::string what =
      "audit line of KALO.API.Auth login by alice from 127.0.0.1 (code 0) to " + root_.Path("var/audit.log");
  bool logged = false;
  for (const kalotest::LogMessage& message : syslog_->Messages()) {
    // Level and text must belong to the same message, so an unrelated error does not count.
    logged = logged || (message.level == LOG_ERR &&
                        message.text.find("Fail to write the " + what) != std::string::npos);
  }
  EXPECT_TRUE(logged) << syslog_->Dump();
  // lighttpd writes what it takes from stderr when it reads it; give it a moment.
  const long long deadline = kalotest::NowMs() + 10000;
  // Looks every 20 ms and gives up after 10 seconds, so a missing message fails the test instead
  // of hanging it.
  while (server_->Log().find("entry.cgi: cannot write the " + what) == std::string::npos &&
         kalotest::NowMs() < deadline) {
    usleep(20000);
  }
  // The loop also ends when time runs out, so the text is looked for once more, and the log is
  // shown if it is missing.
  EXPECT_NE(server_->Log().find("entry.cgi: cannot write the " + what), std::string::npos) << server_->Log();
  struct stat st;
  // lstat does not follow a link, so a link to a folder put in its place would be noticed.
  EXPECT_TRUE(lstat(root_.Path("var/audit.log").c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      << "left as it was";
}

// The summary of calls without a session that kalo-web-prune cannot write is an error in the system
// log and on its stderr, and its exit status says so.
TEST_F(HttpAuditTest, ASummaryThatCannotBeWrittenFailsThePrune) {
  // The first call gets a line of its own and the other two are only counted, which is where the 2
  // at the end comes from.
  for (int i = 0; i < 3; ++i) {
    ApiCall call;
    call.method = "disable_user";
    call.params = {{"users", R"(["bob"])"}};
    call.token = TokenHeader::kNone;
    ASSERT_NE(Call(call).code(), 0);
  }
  // Makes the minute of the counted calls a past one, so the prune has a summary to write and can
  // fail at it.
  StateRows("UPDATE unaudited_calls SET minute = minute - 1");
  // The first call's line created the file, so it must go before a folder can take its name.
  ASSERT_EQ(unlink(root_.Path("var/audit.log").c_str()), 0);
  ASSERT_TRUE(root_.MakeFolder("var/audit.log"));
  kalotest::RunOptions options;
  // The program is run directly to read its exit status and stderr apart. It needs this
  // environment for its system log messages to be captured.
  options.env = syslog_->Env();
  const kalotest::RunResult prune =
      kalotest::RunProgram({kalotest::ProgramPath("kalo-web-prune"), "--root", root_.path()}, options);
  EXPECT_EQ(prune.exit_code, 1) << prune.Describe();
  const std::string said = "cannot write an audit summary line to " + root_.Path("var/audit.log");
  EXPECT_NE(prune.err.find("kalo-web-prune: " + said), std::string::npos) << prune.err;
  EXPECT_TRUE(syslog_->Contains("Fail to write an audit summary line to " + root_.Path("var/audit.log")))
      << syslog_->Dump();

  // The count is kept: once the log can be written, the next prune writes it, and only once.
  ASSERT_EQ(rmdir(root_.Path("var/audit.log").c_str()), 0);
  // The first run writes the kept count and the second must find nothing left. A count that was
  // not cleared would show up as a second summary.
  for (int run = 0; run < 2; ++run) {
    const kalotest::RunResult again =
        kalotest::RunProgram({kalotest::ProgramPath("kalo-web-prune"), "--root", root_.path()}, options);
    EXPECT_EQ(again.exit_code, 0) << again.Describe();
  }
  std::vector<long long> counts;
  for (const Json::Value& line : AuditLines()) {
    if (line.isMember("calls_without_session")) counts.push_back(line["calls_without_session"].asInt64());
  }
  // Comparing the whole vector checks both the value and that there is exactly one summary line.
  EXPECT_EQ(counts, std::vector<long long>{2}) << "the first call had its own line";
}

}  // namespace
}  // namespace kalohttp
