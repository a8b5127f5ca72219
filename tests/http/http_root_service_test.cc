// The privilege split end to end: kalo-rootd as root on a root laid out by its --prepare, lighttpd and
// entry.cgi as nobody with KALO_ROOT_SERVICE set. An administrator's page actions still end a server
// process of another uid, another user's web session and a disabled user's connections, a
// non-administrator is refused, and the web process writes nothing in the root: whatever changed there
// is the service's, owned by root, and nothing in the root is writable by the web user.
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "fake_server.h"
#include "http_fixture.h"
#include "programs.h"
#include "run_program.h"
#include "spawn.h"

namespace kalohttp {
namespace {

constexpr uid_t kWebUid = 65534;
constexpr uid_t kServerUid = 65533;

struct Entry {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  std::string content;  // files only
};
using Snapshot = std::map<std::string, Entry>;

Snapshot* walking = nullptr;
size_t walk_prefix = 0;

int Visit(const char* path, const struct stat* st, int, struct FTW*) {
  Entry entry = {st->st_uid, st->st_gid, st->st_mode, ""};
  if (S_ISREG(st->st_mode)) entry.content = kalotest::ReadWholeFile(path);
  (*walking)[std::string(path).substr(walk_prefix)] = entry;
  return 0;
}

// Every entry below root, links not followed.
Snapshot Take(const std::string& root) {
  Snapshot snapshot;
  walking = &snapshot;
  walk_prefix = root.size();
  nftw(root.c_str(), Visit, 16, FTW_PHYS);
  walking = nullptr;
  return snapshot;
}

// The files the service writes for the actions of these tests: the session file and access times,
// the user database (and its journal), the login counters and sequence, the audit trail, the lock files,
// and the connection log, from which it removes the rows of the processes it ended.
bool IsTheServices(const std::string& path) {
  for (const char* prefix : {"/run/sessions", "/run/login.seq", "/etc/users.db", "/var/cgi-state",
                             "/var/audit.log", "/var/history.db", "/run/lock/", "/var/connlog.db"}) {
    if (path.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// A folder of root's that the web user's group may enter, outside the root.
std::string MakeFolder(const std::string& base, const char* name, mode_t mode, gid_t gid) {
  std::string path = base + "/" + name;
  if (mkdir(path.c_str(), mode) != 0 || chown(path.c_str(), 0, gid) != 0 || chmod(path.c_str(), mode) != 0) {
    return std::string();
  }
  return path;
}

class RootServiceTest : public HttpTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: kalo-rootd runs as root and entry.cgi as nobody";
    const struct passwd* web = getpwuid(kWebUid);
    const struct group* group = getgrgid(kWebUid);
    ASSERT_NE(web, nullptr) << "no user of uid " << kWebUid;
    ASSERT_NE(group, nullptr) << "no group of gid " << kWebUid;
    web_user_ = web->pw_name;
    web_group_ = group->gr_name;
    const kalotest::RunResult reach =
        kalotest::RunProgram({"/usr/bin/setpriv", "--reuid=" + web_user_, "--regid=" + web_group_,
                              "--clear-groups", "test", "-x", kalotest::ProgramPath("entry.cgi")});
    // A checkout in a folder closed to other users (a clone in a 0700 temporary folder) cannot be served
    // to the web user; the package's test runs entry.cgi as www-data from its installed place.
    if (reach.exit_code != 0) {
      GTEST_SKIP() << "SKIPPED: " << web_user_ << " cannot run " << kalotest::ProgramPath("entry.cgi")
                   << " (a folder on its way is closed to other users)";
    }
    ASSERT_TRUE(root_.ok());
    for (const TestUser* user : {&kAdmin, &kAlice, &kBob}) {
      std::vector<std::string> args = {"add", user->name, "--password-stdin"};
      if (user->admin) args.push_back("--admin");
      const kalotest::RunResult added = Tool("kalo-user", args, std::string(user->password) + "\n");
      ASSERT_EQ(added.exit_code, 0) << added.Describe();
    }
    const kalotest::RunResult prepared = kalotest::RunProgram(
        {kalotest::ProgramPath("kalo-rootd"), "--root", root_.path(), "--prepare", "--web-user", web_user_});
    ASSERT_EQ(prepared.exit_code, 0) << prepared.Describe();

    char base_template[] = "/tmp/kalo-rootd-test-XXXXXX";
    ASSERT_NE(mkdtemp(base_template), nullptr);
    base_ = base_template;
    ASSERT_EQ(chmod(base_.c_str(), 0755), 0);
    const std::string sockets = MakeFolder(base_, "rootd", 0750, group->gr_gid);
    state_ = MakeFolder(base_, "lighttpd", 0755, 0);
    // The syslog capture is written by entry.cgi too, so it lies outside the root, in a folder of nobody's.
    const std::string log_dir = base_ + "/log";
    ASSERT_FALSE(sockets.empty() || state_.empty());
    ASSERT_EQ(mkdir(log_dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(log_dir.c_str(), kWebUid, group->gr_gid), 0);
    syslog_ = std::make_unique<kalotest::SyslogCapture>(log_dir);

    socket_ = sockets + "/rootd.sock";
    std::string error;
    std::vector<kalotest::EnvChange> env = {{"KALO_LOGIN_FAIL_MS", "0"}};
    rootd_pid_ = kalotest::SpawnProgram({kalotest::ProgramPath("kalo-rootd"), "--root", root_.path(),
                                         "--socket", socket_, "--web-user", web_user_},
                                        env, {}, &error);
    ASSERT_GT(rootd_pid_, 0) << error;
    struct stat st;
    for (int i = 0; i < 100 && stat(socket_.c_str(), &st) != 0; ++i) usleep(50000);
    ASSERT_EQ(stat(socket_.c_str(), &st), 0) << "kalo-rootd made no socket";

    ServerOptions options;
    options.root = root_.path();
    options.state_dir = state_;
    options.fastcgi_processes = FastCgiProcesses();
    options.user = web_user_;
    options.group = web_group_;
    options.env = {{"KALO_LOGIN_FAIL_MS", "0"}, {"KALO_ROOT_SERVICE", socket_}};
    for (const kalotest::EnvChange& change : syslog_->Env())
      options.env.emplace_back(change.name, change.value);
    server_ = LighttpdServer::Start(options, &error);
    ASSERT_NE(server_, nullptr) << error;
  }

  void TearDown() override {
    HttpTest::TearDown();
    if (rootd_pid_ > 0) {
      kill(rootd_pid_, SIGTERM);
      int status;
      while (waitpid(rootd_pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (!base_.empty()) kalotest::RemoveTree(base_);
  }

  // A fake server of another uid, logged as a connection of who.
  std::unique_ptr<kalotest::FakeServer> Serve(const char* name, const char* type, const char* who) {
    kalotest::FakeServerOptions options;
    options.name = name;
    options.uid = kServerUid;
    std::string error;
    std::unique_ptr<kalotest::FakeServer> server = kalotest::FakeServer::Start(options, &error);
    EXPECT_NE(server, nullptr) << error;
    if (server == nullptr) return server;
    const kalotest::RunResult added =
        Tool("kalo-connlog", {"add", "--pid", std::to_string(server->pid()), "--type", type, "--user", who,
                              "--from", "192.0.2.10"});
    EXPECT_EQ(added.exit_code, 0) << added.Describe();
    return server;
  }

  std::string ServiceConn(pid_t pid, const char* type, const char* who) {
    return std::string("[{\"pid\":") + std::to_string(pid) + ",\"who\":\"" + who +
           "\",\"from\":\"192.0.2.10\",\"type\":\"" + type + "\"}]";
  }

  ApiReply Act(const WebLogin& login, const std::string& method,
               const std::vector<std::pair<std::string, std::string>>& params) {
    ApiCall call;
    call.method = method;
    call.params = params;
    call.login = &login;
    return Call(call);
  }

  bool SessionFileHas(const std::string& id) const {
    return kalotest::ReadWholeFile(SessionFile()).find("\"" + id + "\"") != std::string::npos;
  }

  // The last audit line of method.
  Json::Value Audited(const std::string& method) const {
    Json::Value found;
    for (const Json::Value& line : AuditLines()) {
      if (line["method"].asString() == method) found = line;
    }
    return found;
  }

  std::string web_user_, web_group_, base_, state_, socket_;
  pid_t rootd_pid_ = -1;
};

TEST_F(RootServiceTest, AnAdministratorEndsTheServerOfAnotherUid) {
  std::unique_ptr<kalotest::FakeServer> smbd = Serve("smbd", "CIFS", "alice");
  ASSERT_NE(smbd, nullptr);
  const WebLogin admin = LoginAs(kAdmin);
  const ApiReply kicked =
      Act(admin, "kick_connection", {{"service_conn", ServiceConn(smbd->pid(), "CIFS", "alice")}});
  EXPECT_EQ(kicked.code(), 0) << kicked.http.body;
  int status = 0;
  EXPECT_TRUE(smbd->WaitForExit(10, &status)) << "smbd of uid " << kServerUid << " is still running";
  const Json::Value line = Audited("kick_connection");
  EXPECT_EQ(line["code"].asInt(), 0) << line.toStyledString();
  EXPECT_EQ(line["ended"].asInt(), 1) << line.toStyledString();
}

TEST_F(RootServiceTest, AnAdministratorEndsAnotherUsersWebSession) {
  const WebLogin bob = LoginAs(kBob);
  const WebLogin admin = LoginAs(kAdmin);
  ASSERT_TRUE(SessionFileHas(bob.id));
  const ApiReply kicked =
      Act(admin, "kick_connection", {{"http_conn", "[{\"who\":\"bob\",\"from\":\"127.0.0.1\"}]"}});
  EXPECT_EQ(kicked.code(), 0) << kicked.http.body;
  EXPECT_FALSE(SessionFileHas(bob.id));
  EXPECT_TRUE(SessionFileHas(admin.id));
  EXPECT_EQ(Act(bob, "list", {}).code(), 106);
  EXPECT_EQ(Audited("kick_connection")["ended"].asInt(), 1);
}

TEST_F(RootServiceTest, DisableUserStoresTheUserDisabledAndEndsTheirConnections) {
  std::unique_ptr<kalotest::FakeServer> sshd = Serve("sshd", "SSH", "bob");
  ASSERT_NE(sshd, nullptr);
  const WebLogin bob = LoginAs(kBob);
  const WebLogin admin = LoginAs(kAdmin);
  const ApiReply disabled = Act(admin, "disable_user", {{"users", "[\"bob\"]"}});
  EXPECT_EQ(disabled.code(), 0) << disabled.http.body;
  EXPECT_TRUE(disabled.data().isNull()) << disabled.http.body;

  const kalotest::RunResult shown = Tool("kalo-user", {"show", "bob"});
  EXPECT_NE(shown.out.find("\"disabled\":true"), std::string::npos) << shown.Describe();
  int status = 0;
  EXPECT_TRUE(sshd->WaitForExit(10, &status)) << "bob's sshd is still running";
  EXPECT_FALSE(SessionFileHas(bob.id));
  EXPECT_EQ(Login(kBob.name, kBob.password).code(), 402);
  EXPECT_EQ(Audited("disable_user")["ended"].asInt(), 2);
}

// The service records what it ends with the administrator of the session it checked, and the web
// process reads the history the service wrote.
TEST_F(RootServiceTest, TheHistoryNamesTheAdministratorOfEachKickAndDisable) {
  std::unique_ptr<kalotest::FakeServer> smbd = Serve("smbd", "CIFS", "alice");
  std::unique_ptr<kalotest::FakeServer> sshd = Serve("sshd", "SSH", "bob");
  ASSERT_TRUE(smbd != nullptr && sshd != nullptr);
  const WebLogin bob = LoginAs(kBob);
  const WebLogin admin = LoginAs(kAdmin);
  ASSERT_EQ(
      Act(admin, "kick_connection", {{"service_conn", ServiceConn(smbd->pid(), "CIFS", "alice")}}).code(), 0);
  ASSERT_EQ(Act(admin, "disable_user", {{"users", "[\"bob\"]"}}).code(), 0);
  ApiCall history;
  history.api = "KALO.API.History";
  history.method = "list";
  history.login = &admin;
  const ApiReply reply = Call(history);
  ASSERT_EQ(reply.code(), 0) << reply.Describe();
  std::vector<std::string> seen;
  for (const Json::Value& item : reply.data()["items"]) {
    seen.push_back(item["who"].asString() + " " + item["type"].asString() + " " + item["how"].asString() +
                   " " + item["by"].asString());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"bob HTTP/HTTPS disabled admin", "bob SSH disabled admin",
                                            "alice CIFS kicked admin"}))
      << reply.Describe();
}

TEST_F(RootServiceTest, DisablingInTheAccountsViewEndsTheAccountsWebSessions) {
  const WebLogin alice = LoginAs(kAlice);
  const WebLogin bob = LoginAs(kBob);
  const WebLogin admin = LoginAs(kAdmin);
  for (const char* method : {"disable", "enable"}) {
    ApiCall call;
    call.api = "KALO.API.Accounts";
    call.method = method;
    call.login = &admin;
    call.params = {{"users", R"(["alice"])"}};
    ASSERT_EQ(Call(call).code(), 0) << method;
  }
  EXPECT_FALSE(SessionFileHas(alice.id));
  ApiCall info;
  info.api = kAuthApi;
  info.method = "info";
  info.login = &alice;
  EXPECT_EQ(Call(info).code(), 106) << "an old cookie is dead after enable";
  info.login = &bob;
  EXPECT_EQ(Call(info).code(), 0);
}

TEST_F(RootServiceTest, ANonAdministratorIsRefusedAndNothingEnds) {
  std::unique_ptr<kalotest::FakeServer> smbd = Serve("smbd", "CIFS", "bob");
  ASSERT_NE(smbd, nullptr);
  const WebLogin bob = LoginAs(kBob);
  const WebLogin alice = LoginAs(kAlice);
  EXPECT_EQ(Act(alice, "kick_connection", {{"service_conn", ServiceConn(smbd->pid(), "CIFS", "bob")}}).code(),
            105);
  EXPECT_EQ(
      Act(alice, "kick_connection", {{"http_conn", "[{\"who\":\"bob\",\"from\":\"127.0.0.1\"}]"}}).code(),
      105);
  EXPECT_EQ(Act(alice, "disable_user", {{"users", "[\"bob\"]"}}).code(), 105);
  EXPECT_FALSE(smbd->HasExited());
  EXPECT_TRUE(SessionFileHas(bob.id));
  const kalotest::RunResult shown = Tool("kalo-user", {"show", "bob"});
  EXPECT_NE(shown.out.find("\"disabled\":false"), std::string::npos) << shown.Describe();
}

TEST_F(RootServiceTest, TheWebProcessWritesNothingInTheRoot) {
  std::unique_ptr<kalotest::FakeServer> smbd = Serve("smbd", "CIFS", "alice");
  ASSERT_NE(smbd, nullptr);
  const Snapshot before = Take(root_.path());

  const WebLogin bob = LoginAs(kBob);
  const WebLogin admin = LoginAs(kAdmin);
  EXPECT_EQ(Act(admin, "list", {}).code(), 0);
  EXPECT_EQ(Act(bob, "list_by_user", {}).code(), 0);
  EXPECT_EQ(
      Act(admin, "kick_connection", {{"service_conn", ServiceConn(smbd->pid(), "CIFS", "alice")}}).code(), 0);
  EXPECT_EQ(Act(admin, "disable_user", {{"users", "[\"bob\"]"}}).code(), 0);
  ApiCall logout;
  logout.api = kAuthApi;
  logout.method = "logout";
  logout.login = &admin;
  EXPECT_EQ(Call(logout).code(), 0);

  const Snapshot after = Take(root_.path());
  for (const auto& [path, entry] : after) {
    // Nothing is the web user's, and nothing lets it write: so it cannot have written anything.
    EXPECT_EQ(entry.uid, 0u) << path;
    EXPECT_EQ(entry.mode & S_IWOTH, 0u) << path;
    EXPECT_TRUE((entry.mode & S_IWGRP) == 0 || entry.gid == 0) << path;
    const auto old = before.find(path);
    const bool changed = old == before.end() || old->second.content != entry.content ||
                         old->second.mode != entry.mode || old->second.uid != entry.uid ||
                         old->second.gid != entry.gid;
    if (changed && !S_ISDIR(entry.mode)) {
      EXPECT_TRUE(IsTheServices(path)) << path << " changed";
    }
  }
  for (const auto& [path, entry] : before)
    EXPECT_TRUE(after.count(path) || IsTheServices(path)) << path << " went";
  // The service did write: the logins, the disabled flag and the audit lines are there.
  EXPECT_NE(after.at("/var/audit.log").content.find("disable_user"), std::string::npos);
  EXPECT_NE(after.at("/etc/users.db").content, before.at("/etc/users.db").content);
  EXPECT_EQ(after.count("/var/history.db"), 1u) << "the kick is in the history";
}

}  // namespace
}  // namespace kalohttp
