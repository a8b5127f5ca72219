// The audit trail of the command line: kalo-webapi's state-changing calls, kalo-user's changes and
// kalo-system's install and uninstall each leave one line in var/audit.log and one in the system log,
// refused ones included, reading ones none, and never a password.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kalo_test_support.h"
#include "mount_namespace.h"
#include "system_copy.h"

namespace {

using kalotest::ProgramPath;
using kalotest::RunOptions;
using kalotest::RunProgram;
using kalotest::RunResult;

// Both passwords in these tests begin with "Secret-Pass": this one, and the same with an "x"
// appended for passwd. One search for that prefix therefore catches either of them in a log.
constexpr char kPassword[] = "Secret-Pass-4711";

// Each test gets an empty data root and a capture of the system log. Run points a program at both,
// and Lines reads back what the programs left in the root's audit log.
class AuditTrailTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so the tests may use log_ without
  // checking it for null.
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    log_ = std::make_unique<kalotest::SyslogCapture>(root_.path());
  }

  // Puts --root before the caller's arguments, so a test lists just the command and its own
  // options. The capture's environment goes with each call, which is how the program's system log
  // messages reach log_.
  RunResult Run(const char* program, const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {ProgramPath(program), "--root", root_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.stdin_text = input;
    options.env = log_->Env();
    return RunProgram(argv, options);
  }

  // Parses the audit log as one JSON document per line, oldest first. A line that does not parse
  // fails the test but still takes its place in the result, so the count and the indexes stay
  // those of the file.
  std::vector<Json::Value> Lines() const {
    std::vector<Json::Value> lines;
    std::istringstream in(root_.ReadFile("var/audit.log"));
    for (std::string text; std::getline(in, text);) {
      Json::Value line;
      Json::CharReaderBuilder builder;
      std::string errors;
      std::istringstream one(text);
      EXPECT_TRUE(Json::parseFromStream(builder, one, &line, &errors)) << text;
      lines.push_back(line);
    }
    return lines;
  }

  // Declared before log_ and so destroyed after it: the capture is built on this root's path.
  kalotest::TempRoot root_;
  std::unique_ptr<kalotest::SyslogCapture> log_;
};

// Checks what an audit line from the command line has in common, whichever program wrote it. The
// checks are non-fatal, so one bad line shows all its wrong members at once, with the line itself
// in the trace.
void ExpectLocal(const Json::Value& line, const char* through, const char* api, const char* method,
                 int code) {
  SCOPED_TRACE(line.toStyledString());
  EXPECT_EQ(line["through"], through);
  EXPECT_EQ(line["api"], api);
  EXPECT_EQ(line["method"], method);
  EXPECT_EQ(line["client"], "local");
  // A missing member reads as JSON null, which is not equal to 0, so this also fails for a
  // successful action whose line lacks its code.
  EXPECT_EQ(line["code"], code);
  // The caller's name depends on the program and on who runs the test. It only has to be there; a
  // test that knows the name compares it itself.
  EXPECT_FALSE(line["caller"].asString().empty());
  EXPECT_EQ(line["time"].asString().size(), 19u);
}

TEST_F(AuditTrailTest, EveryChangeOfKaloUserLeavesOneLineAndNoPassword) {
  ASSERT_EQ(Run("kalo-user", {"add", "admin", "--admin", "--password-stdin"}, std::string(kPassword) + "\n")
                .exit_code,
            0);
  // Without a password the account starts locked, which the second line's "locked" member has to
  // show; admin, added with a password, is not locked.
  ASSERT_EQ(Run("kalo-user", {"add", "bob"}).exit_code, 0);
  ASSERT_EQ(Run("kalo-user", {"passwd", "bob", "--password-stdin"}, std::string(kPassword) + "x\n").exit_code,
            0);
  ASSERT_EQ(Run("kalo-user", {"disable", "bob"}).exit_code, 0);
  ASSERT_EQ(Run("kalo-user", {"enable", "bob"}).exit_code, 0);
  // bob is enabled again by now but is no administrator, so disabling admin would leave none. The
  // refusal exits 1 and still counts as an audited change.
  ASSERT_EQ(Run("kalo-user", {"disable", "admin"}).exit_code, 1) << "the last administrator stays";
  ASSERT_EQ(Run("kalo-user", {"remove", "bob"}).exit_code, 0);
  ASSERT_EQ(Run("kalo-user", {"show", "admin"}).exit_code, 0);
  ASSERT_EQ(Run("kalo-user", {"list"}).exit_code, 0);
  ASSERT_EQ(Run("kalo-user", {"add"}).exit_code, 2);

  // Ten runs leave seven lines: show, list and the add without a name are missing here. The
  // refused disable is the sixth entry, with its error code in place of 0.
  static const struct {
    const char* method;
    int code;
  } expected[] = {{"add", 0},    {"add", 0},          {"passwd", 0}, {"disable", 0},
                  {"enable", 0}, {"disable", 0xDC00}, {"remove", 0}};
  const std::vector<Json::Value> lines = Lines();
  // Fatal, because the loop indexes expected by the line number and the checks after it read the
  // first two lines.
  ASSERT_EQ(lines.size(), std::size(expected)) << "reading and usage errors leave no line";
  for (size_t i = 0; i < lines.size(); ++i) {
    ExpectLocal(lines[i], "kalo-user", "kalo-user", expected[i].method, expected[i].code);
    // The count of ended connections belongs to calls that end connections, as disable_user of
    // kalo-webapi does; a change by kalo-user has no such member, not even as 0.
    EXPECT_FALSE(lines[i].isMember("ended"));
  }
  EXPECT_EQ(lines[0]["asked"]["name"], "admin");
  EXPECT_TRUE(lines[0]["asked"]["admin"].asBool());
  EXPECT_FALSE(lines[0]["asked"]["locked"].asBool());
  EXPECT_TRUE(lines[1]["asked"]["locked"].asBool());

  const std::string audit = root_.ReadFile("var/audit.log");
  EXPECT_EQ(audit.find("Secret-Pass"), std::string::npos) << audit;
  // "$y$" is the prefix of a yescrypt hash in crypt's format, so this finds a password hash that
  // slipped into the line.
  EXPECT_EQ(audit.find("$y$"), std::string::npos) << "no hash either: " << audit;
  EXPECT_EQ(log_->Dump().find("Secret-Pass"), std::string::npos) << log_->Dump();
  size_t notices = 0;
  for (const kalotest::LogMessage& message : log_->Messages()) {
    // Only messages that begin with "audit: " at notice level count, so other messages of the
    // programs do not disturb the total. The refused change has to be a notice too, or the total
    // would be one short of the seven lines.
    if (message.text.find("audit: ") == 0 && message.level == LOG_NOTICE) ++notices;
  }
  EXPECT_EQ(notices, lines.size()) << log_->Dump();
  // The same code as 0xDC00 in the table above, written in decimal: 13 * 4096 + 12 * 256 = 56320.
  EXPECT_TRUE(log_->Contains("through kalo-user: kalo-user disable code 56320")) << log_->Dump();
}

TEST_F(AuditTrailTest, KaloWebapiAuditsChangesWithTheEndedCountAndNotReads) {
  ASSERT_EQ(Run("kalo-user", {"add", "admin", "--admin"}).exit_code, 0);
  ASSERT_EQ(Run("kalo-user", {"add", "bob"}).exit_code, 0);
  // With an empty session file and no logged connection, bob has nothing to end, which makes the
  // "ended" count below exactly 0.
  ASSERT_TRUE(root_.WriteFile("run/sessions", "", 0600));
  const std::string api = "api=KALO.Core.CurrentConnection";
  ASSERT_EQ(Run("kalo-webapi", {"--user", "admin", api, "version=1", "method=list"}).exit_code, 0);
  // bob is no administrator, so the call is refused with code 105. It asked for a change, so it is
  // audited all the same, unlike the list call before it.
  ASSERT_EQ(Run("kalo-webapi", {"--user", "bob", api, "version=1", "method=kick_connection"}).exit_code, 1);
  const RunResult disabled =
      Run("kalo-webapi", {"--user", "admin", api, "version=1", "method=disable_user", "users=[\"bob\"]"});
  ASSERT_EQ(disabled.exit_code, 0) << disabled.Describe();
  // The answer carries no count of ended connections; that number appears only in the audit line
  // and the system log.
  EXPECT_EQ(disabled.out, "{\"success\":true,\"data\":null}\n");

  std::vector<Json::Value> lines = Lines();
  ASSERT_EQ(lines.size(), 4u) << root_.ReadFile("var/audit.log");
  ExpectLocal(lines[2], "kalo-webapi", "KALO.Core.CurrentConnection", "kick_connection", 105);
  // The caller is the user given with --user, not the account that runs the test.
  EXPECT_EQ(lines[2]["caller"], "bob");
  ExpectLocal(lines[3], "kalo-webapi", "KALO.Core.CurrentConnection", "disable_user", 0);
  EXPECT_EQ(lines[3]["caller"], "admin");
  EXPECT_EQ(lines[3]["asked"]["users"][0], "bob");
  // Present and 0, not absent: a missing member would be null and fail the comparison.
  EXPECT_EQ(lines[3]["ended"], 0) << "bob had no connection to end";
  EXPECT_TRUE(
      log_->Contains("audit: admin from local through kalo-webapi: KALO.Core.CurrentConnection "
                     "disable_user code 0 ended 0"))
      << log_->Dump();
}

// install exports the root's users to the machine's extrausers folder and Samba's store, so it runs in a
// mount namespace of its own over copies of them, never on the machine's own files.
TEST_F(AuditTrailTest, KaloSystemAuditsInstallAndUninstallOnATemporaryEtc) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: install writes the machine's accounts";
  KALO_RUN_IN_OWN_MOUNT_NAMESPACE();
  std::string error;
  const std::unique_ptr<synctest::SystemCopy> system_copy = synctest::SystemCopy::Isolate("", &error);
  ASSERT_NE(system_copy, nullptr) << error;
  kalotest::TempRoot etc;
  ASSERT_TRUE(etc.ok());
  root_.MakeFolder("etc");
  const auto system = [&](const char* command) { return Run("kalo-system", {"--etc", etc.path(), command}); };
  ASSERT_EQ(system("install").exit_code, 0);
  // Only the absence of an audit line matters here, so the exit code is left unchecked.
  system("status");
  ASSERT_EQ(system("uninstall").exit_code, 0);
  const std::vector<Json::Value> lines = Lines();
  ASSERT_EQ(lines.size(), 2u) << "status changes nothing";
  ExpectLocal(lines[0], "kalo-system", "kalo-system", "install", 0);
  ExpectLocal(lines[1], "kalo-system", "kalo-system", "uninstall", 0);
  // Only the last component is compared, such as "/abc" of "/tmp/abc", so the line may spell the
  // leading folders of the path differently.
  EXPECT_NE(lines[0]["asked"]["etc"].asString().find(etc.path().substr(etc.path().rfind('/'))),
            std::string::npos);
}

// An action whose audit line cannot be written (a folder stands in the log's place) is still done, but
// each front end says so on stderr and exits 1; an action refused anyway keeps its own exit code.
TEST_F(AuditTrailTest, EachToolSaysSoAndFailsWhenItsLineCannotBeWritten) {
  static const struct {
    const char* label;
    const char* program;
    std::vector<std::string> args;
    const char* said;                // the outcome of the action in the message
    std::vector<std::string> check;  // a kalo-user call that shows the action's effect
    const char* effect;
  } cases[] = {
      {"kalo-user",
       "kalo-user",
       {"disable", "bob"},
       "disable was done",
       {"kalo-user", "show", "bob"},
       "\"disabled\":true"},
      {"kalo-user refused",
       "kalo-user",
       {"disable", "admin"},
       "disable failed",
       {"kalo-user", "show", "admin"},
       "\"disabled\":false"},
      {"kaloctl",
       "kaloctl",
       {"--as", "admin", "disable", "bob"},
       "disable_user was done",
       {"kalo-user", "show", "bob"},
       "\"disabled\":true"},
      {"kalo-webapi",
       "kalo-webapi",
       {"--user", "admin", "api=KALO.Core.CurrentConnection", "version=1", "method=disable_user",
        "users=[\"bob\"]"},
       "KALO.Core.CurrentConnection disable_user was answered",
       {"kalo-user", "show", "bob"},
       "\"disabled\":true"},
  };
  // Each case has a root of its own, since three of them disable bob and each needs him enabled at
  // first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    kalotest::TempRoot root;
    ASSERT_TRUE(root.ok());
    // Does what Run does, but on this case's root instead of the fixture's.
    auto run = [&root, this](const std::string& program, const std::vector<std::string>& args) {
      std::vector<std::string> argv = {ProgramPath(program.c_str()), "--root", root.path()};
      argv.insert(argv.end(), args.begin(), args.end());
      RunOptions options;
      options.env = log_->Env();
      return RunProgram(argv, options);
    };
    ASSERT_EQ(run("kalo-user", {"add", "admin", "--admin"}).exit_code, 0);
    ASSERT_EQ(run("kalo-user", {"add", "bob"}).exit_code, 0);
    // The two adds had to run first: they need a writable log, and they create the file that is
    // removed here. A folder of the same name then blocks writing even for root, whom permission
    // bits would not stop.
    ASSERT_EQ(unlink(root.Path("var/audit.log").c_str()), 0);
    ASSERT_TRUE(root.MakeFolder("var/audit.log"));

    const RunResult acted = run(c.program, c.args);
    // The exit code is 1 in all four cases for two different reasons: the lost line where the
    // action was done, the refusal itself where it was not. The message and the check below tell
    // them apart.
    EXPECT_EQ(acted.exit_code, 1) << acted.Describe();
    EXPECT_NE(acted.err.find(std::string(c.program) + ": " + c.said +
                             ", but its audit line cannot be written to " + root.Path("var/audit.log")),
              std::string::npos)
        << acted.err;
    // Asks the user database whether the message told the truth: "was done" with bob disabled,
    // "failed" with admin still enabled.
    const RunResult effect = run(c.check[0], std::vector<std::string>(c.check.begin() + 1, c.check.end()));
    EXPECT_NE(effect.out.find(c.effect), std::string::npos) << effect.Describe();
  }
  // A usage error changes nothing and so has no line to lose.
  ASSERT_TRUE(root_.MakeFolder("var/audit.log"));
  const RunResult usage = Run("kalo-user", {"disable"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(usage.err.find("audit"), std::string::npos) << usage.err;
}

// The same rule for kalo-system, apart from the other tools because it needs root and a mount
// namespace of its own.
TEST_F(AuditTrailTest, KaloSystemSaysSoAndFailsWhenItsLineCannotBeWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: install writes the machine's accounts";
  KALO_RUN_IN_OWN_MOUNT_NAMESPACE();
  std::string error;
  const std::unique_ptr<synctest::SystemCopy> system_copy = synctest::SystemCopy::Isolate("", &error);
  ASSERT_NE(system_copy, nullptr) << error;
  kalotest::TempRoot etc;
  ASSERT_TRUE(etc.ok());
  ASSERT_TRUE(root_.MakeFolder("var/audit.log"));
  // The order matters: install takes effect although it exits 1, and uninstall then takes it back.
  for (const char* command : {"install", "uninstall"}) {
    const RunResult run = Run("kalo-system", {"--etc", etc.path(), command});
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    EXPECT_NE(
        run.err.find(std::string("kalo-system: ") + command +
                     " was done, but its audit line cannot be written to " + root_.Path("var/audit.log")),
        std::string::npos)
        << run.err;
  }
}

// A root laid out as the package lays it out, served by root: the web server's group reads the trail
// through the setgid var/, whichever front end made the file, and every front end writes one form.
// kalo-connlog writes the connection log as the services do, and like them leaves no audit line.
TEST_F(AuditTrailTest, EveryFrontEndWritesOneTrailThatTheWebGroupReads) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: the root is root's and install writes the machine's accounts";
  KALO_RUN_IN_OWN_MOUNT_NAMESPACE();
  std::string error;
  const std::unique_ptr<synctest::SystemCopy> system_copy = synctest::SystemCopy::Isolate("", &error);
  ASSERT_NE(system_copy, nullptr) << error;
  constexpr gid_t kWebGroup = 65534;  // nogroup, standing in for www-data
  // The 2 in 02750 is the set-group-ID bit: a file made in var/ or run/ takes the folder's group
  // instead of that of the root process making it. etc/ stays closed to the web group.
  static const struct {
    const char* rel;
    gid_t group;
    mode_t mode;
  } layout[] = {
      {"", kWebGroup, 0750}, {"etc", 0, 0700}, {"var", kWebGroup, 02750}, {"run", kWebGroup, 02750}};
  for (const auto& folder : layout) {
    const std::string path = root_.Path(folder.rel);
    ASSERT_EQ(chown(path.c_str(), 0, folder.group), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), folder.mode), 0) << path;
  }
  kalotest::TempRoot etc;
  ASSERT_TRUE(etc.ok());
  const std::string api = "api=KALO.Core.CurrentConnection";
  // The users come first, then one change through each other front end. bob and carol are disabled
  // by different tools, so both calls have a real change to make.
  const std::vector<std::pair<const char*, std::vector<std::string>>> actions = {
      {"kalo-user", {"add", "admin", "--admin"}},
      {"kalo-user", {"add", "bob"}},
      {"kalo-user", {"add", "carol"}},
      {"kalo-connlog", {"add", "--pid", "4711", "--type", "CIFS", "--user", "bob", "--from", "192.0.2.9"}},
      {"kaloctl", {"disable", "bob"}},
      {"kalo-webapi", {"--user", "admin", api, "version=1", "method=disable_user", "users=[\"carol\"]"}},
      {"kalo-system", {"--etc", etc.path(), "install"}},
      {"kalo-system", {"--etc", etc.path(), "uninstall"}},
  };
  for (const auto& action : actions) {
    const RunResult run = Run(action.first, action.second);
    ASSERT_EQ(run.exit_code, 0) << action.first << ": " << run.Describe();
  }

  std::set<std::string> throughs;
  for (const Json::Value& line : Lines()) {
    SCOPED_TRACE(line.toStyledString());
    const std::string through = line["through"].asString();
    throughs.insert(through);
    // The program and method are taken from the line itself, since what is tested here is the
    // common form and code 0. Only kalo-webapi names a real API; the other three put their own
    // name there.
    ExpectLocal(line, through.c_str(),
                through == "kalo-webapi" ? "KALO.Core.CurrentConnection" : through.c_str(),
                line["method"].asCString(), 0);
    EXPECT_TRUE(line["asked"].isObject());
    // Members outside this set fail, so no front end can add one of its own. The set is an upper
    // bound: "ended", for one, is not on every line.
    for (const std::string& member : line.getMemberNames()) {
      static const std::set<std::string> kMembers = {"time",   "caller", "client", "through", "api",
                                                     "method", "asked",  "code",   "ended"};
      EXPECT_EQ(kMembers.count(member), 1u) << member;
    }
  }
  // Equality works both ways: each of the four front ends left a line, and kalo-connlog, which
  // also ran, left none.
  EXPECT_EQ(throughs, (std::set<std::string>{"kalo-user", "kaloctl", "kalo-webapi", "kalo-system"}));

  for (const char* rel : {"var/audit.log", "var/audit.log.lock"}) {
    struct stat st;
    // lstat does not follow a symbolic link, so a link in the file's place would fail the
    // regular-file check.
    ASSERT_EQ(lstat(root_.Path(rel).c_str(), &st), 0) << rel;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << rel;
    EXPECT_EQ(st.st_uid, 0u) << rel;
    EXPECT_EQ(st.st_gid, kWebGroup) << rel;
    // The mask keeps the set-ID and sticky bits in the comparison, so the mode must be exactly
    // 0640: root writes, the group reads, others get nothing.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << rel;
  }
  // The web server's user, in the group only, reads what the Activity view reads.
  const RunResult read =
      RunProgram({"/usr/bin/setpriv", "--reuid", "65534", "--regid", std::to_string(kWebGroup),
                  "--clear-groups", "/bin/cat", root_.Path("var/audit.log")});
  EXPECT_EQ(read.exit_code, 0) << read.Describe();
  EXPECT_EQ(read.out, root_.ReadFile("var/audit.log"));
}

}  // namespace
