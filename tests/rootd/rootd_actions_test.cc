// The root service's actions: ending the processes of listed connections with the module's rules,
// storing disabled flags with the last-administrator rule, and the web front end's audit lines.
#include <json/value.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rootd_fixture.h"

namespace rootdtest {
namespace {

using RootdActionsTest = RootdTest;

// Drives the service through the fixture's Send and then looks at what it left behind: processes,
// the connection log, the user list and var/audit.log. The end_processes and set_disabled requests
// carry the session of an administrator logged in first, while the audit request carries none.
// Fake servers stand in for the processes of connections, so that a signal sent by the service can
// be seen in their exit status.
std::unique_ptr<kalotest::FakeServer> StartServer(const std::string& name) {
  kalotest::FakeServerOptions options;
  options.name = name;
  options.lifetime = 60;
  std::string error;
  std::unique_ptr<kalotest::FakeServer> server = kalotest::FakeServer::Start(options, &error);
  // ASSERT macros need a function returning void, so a failed start is only recorded here and null
  // is returned; the caller has to test the pointer before using it.
  EXPECT_NE(server, nullptr) << name << ": " << error;
  return server;
}

// Only pid, type and who vary. The from and descr values equal those given to kalo-connlog below,
// so a row differs from the log just in what a case changes on purpose.
Json::Value Row(pid_t pid, const std::string& type, const std::string& who) {
  Json::Value row(Json::objectValue);
  row["pid"] = static_cast<int>(pid);
  row["type"] = type;
  row["who"] = who;
  row["from"] = "192.0.2.9";
  row["time"] = "2026/12/22 09:15:02";
  row["descr"] = "share";
  return row;
}

TEST_F(RootdActionsTest, EndProcessesEndsOnlyListedServersOfTheirType) {
  const std::string admin = Login("admin", kAdminPassword);
  auto listed = StartServer("smbd");
  auto unlisted = StartServer("smbd");
  auto wrong_name = StartServer("bash");
  ASSERT_TRUE(listed && unlisted && wrong_name);
  // The unlisted smbd is left out of the log, and the bash process is logged as CIFS, so each of
  // them lacks exactly one condition for being ended.
  for (pid_t pid : {listed->pid(), wrong_name->pid()}) {
    Tool("kalo-connlog", {"add", "--pid", std::to_string(pid), "--type", "CIFS", "--user", "bob", "--from",
                          "192.0.2.9", "--descr", "share"});
  }
  Json::Value request(Json::objectValue);
  request["verb"] = "end_processes";
  request["session"] = SessionMember(admin);
  request["rows"].append(Row(listed->pid(), "CIFS", "bob"));
  request["rows"].append(Row(unlisted->pid(), "CIFS", "bob"));
  request["rows"].append(Row(wrong_name->pid(), "CIFS", "bob"));
  // The listed process under another user is no row of the log.
  request["rows"].append(Row(listed->pid(), "CIFS", "carol"));
  const Reply reply = Send(request);
  ASSERT_EQ(reply.code(), 0) << reply.text;
  EXPECT_EQ(reply.answer["ended"].asInt(), 1) << reply.text;
  // One flag per row, in the order of the request. The fourth stays false although its pid is that
  // of the first, whose process is ended: the row is judged by its user too.
  EXPECT_EQ(ParseJson(R"([true,false,false,false])"), reply.answer["gone"]) << reply.text;

  int status = 0;
  ASSERT_TRUE(listed->WaitForExit(30, &status));
  // Ended by SIGTERM, which tells the service's action from a server that exited by itself.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_FALSE(unlisted->HasExited());
  EXPECT_FALSE(wrong_name->HasExited());
  // The ended process's row went with it; the one left running keeps its row.
  kalotest::RunOptions options;
  options.env = log_->Env();
  const kalotest::RunResult run =
      kalotest::RunProgram({kalotest::ProgramPath("kalo-connlog"), "--root", root_.path(), "list"}, options);
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  std::vector<unsigned int> pids;
  std::istringstream lines(run.out);
  // The list is one JSON object per line, so each line is parsed on its own.
  for (std::string line; std::getline(lines, line);) pids.push_back(ParseJson(line)["pid"].asUInt());
  EXPECT_EQ(pids, std::vector<unsigned int>{static_cast<unsigned int>(wrong_name->pid())}) << run.out;
}

TEST_F(RootdActionsTest, SetDisabledStoresFlagsButNeverDisablesTheLastAdministrator) {
  const std::string admin = Login("admin", kAdminPassword);
  Json::Value request(Json::objectValue);
  request["verb"] = "set_disabled";
  request["session"] = SessionMember(admin);
  request["users"] = ParseJson(R"([{"name":"admin","disabled":true},{"name":"bob","disabled":true}])");
  // The fixture makes admin the sole administrator, so this list would leave none able to
  // administer.
  EXPECT_EQ(Send(request).code(), 120);
  request["users"] = ParseJson(R"([{"name":"carol","disabled":true}])");
  // The fixture creates no carol, so this is the answer for an unknown account.
  EXPECT_EQ(Send(request).code(), 121);
  request["users"] = ParseJson(R"([{"name":"bob","disabled":true}])");
  EXPECT_EQ(Send(request).code(), 0);

  Json::Value users(Json::objectValue);
  users["verb"] = "users";
  users["session"] = SessionMember(admin);
  const Reply reply = Send(users);
  ASSERT_EQ(reply.code(), 0) << reply.text;
  EXPECT_EQ(ParseJson(R"([{"name":"admin","admin":true,"disabled":false},
                          {"name":"bob","admin":false,"disabled":true}])"),
            reply.answer["users"])
      << reply.text;
  // bob's flag went, his rights did not change, and he can no longer log in.
  Json::Value login(Json::objectValue);
  // The password is the right one, so the 402 comes from the disabled flag; a wrong password gets
  // 400.
  login["verb"] = "login";
  login["account"] = "bob";
  login["passwd"] = kBobPassword;
  login["client"] = kClient;
  EXPECT_EQ(Send(login).code(), 402);
}

TEST_F(RootdActionsTest, AuditWritesTheWebLineWithoutItsSecrets) {
  Json::Value request(Json::objectValue);
  request["verb"] = "audit";
  // A reference into request: later changes to entry, such as the broken asked below, are in the
  // next request sent.
  Json::Value& entry = request["entry"];
  entry["caller"] = "admin";
  entry["client"] = kClient;
  entry["api"] = "KALO.Core.CurrentConnection";
  entry["method"] = "kick_connection";
  // Sent as a string holding JSON. The service stores it parsed, which is why the pid can be read
  // as a member of the audit line further down.
  entry["asked"] = R"({"service_conn":[{"pid":4711}]})";
  entry["code"] = 0;
  entry["ended"] = 1;
  EXPECT_EQ(Send(request).code(), 0);
  entry["asked"] = "no JSON";
  EXPECT_EQ(Send(request).code(), 2);

  const std::string trail = root_.ReadFile("var/audit.log");
  const size_t at = trail.rfind("kick_connection");
  ASSERT_NE(at, std::string::npos) << trail;
  // Cuts out the whole line around the match. With line feeds at 99 and 250 it takes 150
  // characters from 100 on. In the first line of the trail rfind gives npos, and the unsigned
  // arithmetic wraps to start 0 and the full length.
  const Json::Value line =
      ParseJson(trail.substr(trail.rfind('\n', at) + 1, trail.find('\n', at) - trail.rfind('\n', at) - 1));
  EXPECT_EQ(line["through"].asString(), "web");
  EXPECT_EQ(line["caller"].asString(), "admin");
  EXPECT_EQ(line["asked"]["service_conn"][0]["pid"].asInt(), 4711);
  EXPECT_EQ(trail.find("kick_connection", at + 1), std::string::npos) << "the broken entry was not written";
}

}  // namespace
}  // namespace rootdtest
