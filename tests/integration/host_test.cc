// The web API host through kalo-webapi: a test module and broken ones in a module folder of a
// temporary root, users made with kalo-user, and the envelope, exit codes and log messages checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kalo_test_support.h"

namespace {

using kalotest::ProgramPath;
using kalotest::RunOptions;
using kalotest::RunProgram;
using kalotest::RunResult;

// Runs kalo-webapi as a child process and checks its standard output, standard error, exit code
// and captured syslog against exact expectations. The fixture builds a new root with one good and
// three broken modules and three users for each test, and most runs go through Api(), which puts
// the root and module folder in front of a test's own arguments. Exit code 0 goes with a handler's
// success, 1 with an error envelope on standard output, and 2 with a call refused before any
// handler runs, explained on standard error.
const char kApi[] = "api=KALO.Test.Host";

// gtest makes a new object of this class for each test, so a test may spoil its root, as the one
// that overwrites the user database does, without reaching the others.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    // Made here and not with the member, because the capture works in the root's folder and so has
    // to wait until root_.ok() has been checked.
    capture_.reset(new kalotest::SyslogCapture(root_.path()));
    ASSERT_TRUE(root_.MakeFolder("modules"));
    // Two of these are broken on purpose: one has no method table, the other a malformed one. They
    // lie beside the good module in nearly every test, so a plain success there also shows that
    // they do not get in its way.
    for (const char* module : {"libwebapi-HostTest.so", "libwebapi-NoTable.so", "libwebapi-BadTable.so"}) {
      ASSERT_EQ(0, symlink((std::string(KALO_TEST_MODULE_DIR) + "/" + module).c_str(),
                           root_.Path(std::string("modules/") + module).c_str()));
    }
    // Not a shared library at all, and a file whose name is not a module's.
    ASSERT_TRUE(root_.WriteFile("modules/libwebapi-Garbage.so", "not an ELF file\n"));
    // Must be passed over without a log message, unlike the garbage file above, whose name does
    // fit a module.
    ASSERT_TRUE(root_.WriteFile("modules/README", "ignored\n"));
    User({"add", "alice", "--admin"});
    User({"add", "bob"});
    User({"add", "carl"});
    // carl stays in the database but disabled, which must be refused in other words than a name
    // that is not there at all.
    User({"disable", "carl"});
    // Tests that expect an empty log count from this point, so nothing from the setup may be left
    // in it.
    capture_->Clear();
  }

  // Runs kalo-user on the test root, with the given words as its command. A failed ASSERT in here
  // leaves this helper and marks the test as failed, but does not by itself return from the
  // caller.
  void User(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ProgramPath("kalo-user"), "--root", root_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult result = RunProgram(argv);
    ASSERT_EQ(0, result.exit_code) << result.Describe();
  }

  // kalo-webapi on the test root and module folder, its syslog captured.
  RunResult Api(const std::vector<std::string>& args, const std::string& modules = "") {
    std::vector<std::string> argv = {ProgramPath("kalo-webapi"), "--root", root_.path(), "--modules",
                                     modules.empty() ? root_.Path("modules") : modules};
    // The case's arguments come last, so a row may repeat an option already given: with {"--root",
    // ""} the program sees the good root first and then the empty one, which it must refuse.
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.env = capture_->Env();
    return RunProgram(argv, options);
  }

  // Declared before capture_ and therefore destroyed after it: the capture is given this folder's
  // path and must not outlive the folder.
  kalotest::TempRoot root_;
  std::unique_ptr<kalotest::SyslogCapture> capture_;
};

// The data is pasted in as JSON text and the whole line compared byte for byte, so key order
// counts. jsoncpp keeps object keys sorted, which is why the expected objects are written
// alphabetically and not in the order the handler sets them.
std::string Success(const std::string& data) { return "{\"success\":true,\"data\":" + data + "}\n"; }
// The envelope carries the code alone, with no message text: Error(101) is
// {"success":false,"error":{"code":101}} and a newline.
std::string Error(int code) {
  return "{\"success\":false,\"error\":{\"code\":" + std::to_string(code) + "}}\n";
}

// The echo method asks for the same p as a string, an int and an array, and shows null for a type
// that does not fit, so at most one of the three is set in a row. 2147483648 is valid JSON but one
// more than an int holds, so it is neither int nor string, while the quoted "5" is a string and no
// int.
TEST_F(HostTest, ParameterTypes) {
  static const struct {
    const char* arg;  // the p=... argument, null for none
    // The expected data member. Without the argument "has" is false; "p=" does send the parameter,
    // so "has" is true and the string is empty.
    const char* data;
  } cases[] = {
      {nullptr, R"({"array":null,"has":false,"int":null,"string":null})"},
      {"p=5", R"({"array":null,"has":true,"int":5,"string":null})"},
      {"p= 7 ", R"({"array":null,"has":true,"int":7,"string":null})"},
      {"p=-2147483648", R"({"array":null,"has":true,"int":-2147483648,"string":null})"},
      {"p=2147483648", R"({"array":null,"has":true,"int":null,"string":null})"},
      {"p=5.0", R"({"array":null,"has":true,"int":null,"string":null})"},
      {"p=1e3", R"({"array":null,"has":true,"int":null,"string":null})"},
      {"p=who", R"({"array":null,"has":true,"int":null,"string":"who"})"},
      {"p=\"5\"", R"({"array":null,"has":true,"int":null,"string":"5"})"},
      {"p=", R"({"array":null,"has":true,"int":null,"string":""})"},
      {"p=[1,\"x\"]", R"({"array":[1,"x"],"has":true,"int":null,"string":null})"},
      {"p=[]", R"({"array":[],"has":true,"int":null,"string":null})"},
      {"p={\"a\":1}", R"({"array":null,"has":true,"int":null,"string":null})"},
      {"p=true", R"({"array":null,"has":true,"int":null,"string":null})"},
      {"p=null", R"({"array":null,"has":true,"int":null,"string":null})"},
      // Not strict JSON as a whole: taken as the text itself.
      {"p=[1,2", R"({"array":null,"has":true,"int":null,"string":"[1,2"})"},
      {"p=5 6", R"({"array":null,"has":true,"int":null,"string":"5 6"})"},
      {"p=/*c*/5", R"({"array":null,"has":true,"int":null,"string":"/*c*/5"})"},
      {"p={\"a\":1,\"a\":2}", R"({"array":null,"has":true,"int":null,"string":"{\"a\":1,\"a\":2}"})"},
      {"p='x'", R"({"array":null,"has":true,"int":null,"string":"'x'"})"},
      {"p==x", R"({"array":null,"has":true,"int":null,"string":"=x"})"},
      {"p=caf\xc3\xa9", R"({"array":null,"has":true,"int":null,"string":"caf\u00e9"})"},
  };
  // EXPECT and not ASSERT in the loop, so one failing row does not hide the rows after it; the
  // argument is printed to tell them apart.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--user", "alice", kApi, "version=1", "method=echo"};
    if (c.arg != nullptr) args.push_back(c.arg);
    const RunResult result = Api(args);
    EXPECT_EQ(0, result.exit_code) << (c.arg ? c.arg : "(none)") << ": " << result.Describe();
    EXPECT_EQ(Success(c.data), result.out) << (c.arg ? c.arg : "(none)");
  }
}

TEST_F(HostTest, DeepNestingIsPlainText) {
  // Fifty thousand open brackets never close, so this is no JSON and must come back as text like
  // "[1,2" above. The depth is the point: parsing must give up cleanly and not exhaust the stack.
  const std::string nested(50000, '[');
  const RunResult result = Api({"--user", "alice", kApi, "version=1", "method=echo", "p=" + nested});
  ASSERT_EQ(0, result.exit_code) << result.err;
  EXPECT_EQ(Success(R"({"array":null,"has":true,"int":null,"string":")" + nested + "\"}"), result.out);
}

// Three kinds of failure share exit code 1. A handler's own error keeps its code, a handler that
// throws or sets no answer gives 100, and an api, version or method that no accepted table lists
// gives 101. The test module has echo in version 1 alone but whoami in 1 and 2, so version=2 fails
// for the first and answers for the second.
TEST_F(HostTest, AnswersAndExitCodes) {
  static const struct {
    const char* label;
    std::vector<std::string> args;
    std::string out;
    int exit_code;
  } cases[] = {
      {"null data", {kApi, "version=1", "method=null"}, Success("null"), 0},
      {"error passed on", {kApi, "version=1", "method=fail"}, Error(117), 1},
      {"error code of handler", {kApi, "version=1", "method=fail", "code=105"}, Error(105), 1},
      {"last answer wins", {kApi, "version=1", "method=twice"}, Error(117), 1},
      {"no answer", {kApi, "version=1", "method=silent"}, Error(100), 1},
      {"std exception", {kApi, "version=1", "method=throw"}, Error(100), 1},
      {"other exception", {kApi, "version=1", "method=throw", "kind=int"}, Error(100), 1},
      {"jsoncpp exception", {kApi, "version=1", "method=throw", "kind=json"}, Error(100), 1},
      {"unknown method", {kApi, "version=1", "method=nope"}, Error(101), 1},
      {"unknown api", {"api=KALO.Test.Nope", "version=1", "method=echo"}, Error(101), 1},
      {"unknown version", {kApi, "version=2", "method=echo"}, Error(101), 1},
      {"module of a refused table", {"api=KALO.Test.Bad", "version=1", "method=ok"}, Error(101), 1},
      {"other version",
       {kApi, "version=2", "method=whoami"},
       Success(R"({"admin":false,"demo":false,"session_file":"","user":"bob"})"),
       0},
  };
  for (const auto& c : cases) {
    // With the session file named here, whoami reports this value and not the default below the
    // root that CallerContext checks.
    std::vector<std::string> args = {"--user", "bob", "--session-file", ""};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = Api(args);
    EXPECT_EQ(c.exit_code, result.exit_code) << c.label << ": " << result.Describe();
    EXPECT_EQ(c.out, result.out) << c.label;
    // A handler's failure is told in the envelope; standard error stays empty even for the
    // exceptions.
    EXPECT_EQ("", result.err) << c.label;
  }
}

// whoami returns what the host told the handler about its caller: the admin flag as kalo-user
// stored it, and the session file, which is run/sessions below the root when no option names one.
TEST_F(HostTest, CallerContext) {
  RunResult result = Api({"--user", "alice", kApi, "version=1", "method=whoami"});
  EXPECT_EQ(0, result.exit_code) << result.Describe();
  EXPECT_EQ(Success(R"({"admin":true,"demo":false,"session_file":")" + root_.Path("run/sessions") +
                    R"(","user":"alice"})"),
            result.out);

  // Both options must reach the handler. The path is reported as given, though the test creates no
  // such file.
  result = Api({"--user", "bob", "--demo", "--session-file", "/elsewhere/sessions", kApi, "version=1",
                "method=whoami"});
  EXPECT_EQ(0, result.exit_code) << result.Describe();
  EXPECT_EQ(Success(R"({"admin":false,"demo":true,"session_file":"/elsewhere/sessions","user":"bob"})"),
            result.out);
}

TEST_F(HostTest, OutputSwitchedOff) {
  // The handler switches the envelope off, then writes the first part with printf and "|tail" with
  // std::cout, flushing neither. The exact match shows that the two streams come out in that order
  // and that nothing is added after them.
  const RunResult result = Api({"--user", "alice", kApi, "version=1", "method=raw", "text=hello world"});
  EXPECT_EQ(0, result.exit_code) << result.Describe();
  EXPECT_EQ("Content-Type: text/plain\r\n\r\nhello world|tail", result.out);
}

TEST_F(HostTest, ExceptionIsLogged) {
  const RunResult result = Api({"--user", "alice", kApi, "version=1", "method=throw"});
  EXPECT_EQ(1, result.exit_code) << result.Describe();
  bool found = false;
  // The same run also logs the broken modules, so other messages are passed over and the level is
  // checked on the matching one. 3 is LOG_ERR in syslog's numbering.
  for (const kalotest::LogMessage& message : capture_->Messages()) {
    if (message.text.find("handler failed with an exception: handler failure") == std::string::npos) continue;
    found = true;
    EXPECT_EQ(3, message.level);
  }
  EXPECT_TRUE(found) << capture_->Dump();
}

TEST_F(HostTest, BrokenModulesAreSkippedWithAMessage) {
  const RunResult result = Api({"--user", "alice", kApi, "version=1", "method=null"});
  EXPECT_EQ(0, result.exit_code) << result.Describe();
  EXPECT_EQ(Success("null"), result.out);
  static const struct {
    const char* module;
    const char* fragment;
  } cases[] = {
      {"libwebapi-NoTable.so", "has no GetAPITable"},
      {"libwebapi-BadTable.so", "has a malformed method table row 1"},
      {"libwebapi-Garbage.so", "cannot load module"},
  };
  const std::vector<kalotest::LogMessage> messages = capture_->Messages();
  for (const auto& c : cases) {
    // Without this flag a module that logged nothing would pass, since the inner loop would then
    // check nothing.
    bool found = false;
    for (const kalotest::LogMessage& message : messages) {
      if (message.text.find(c.module) == std::string::npos) continue;
      found = true;
      // Holds for every message that names the module, so a second one giving another reason would
      // fail too.
      EXPECT_NE(std::string::npos, message.text.find(c.fragment)) << c.module << ": " << message.text;
      EXPECT_EQ(3, message.level) << c.module;
    }
    EXPECT_TRUE(found) << c.module << "\n" << capture_->Dump();
  }
  EXPECT_FALSE(capture_->Contains("README")) << capture_->Dump();
  // The good module must not be named in the log, or the messages would not tell which module is
  // at fault.
  EXPECT_FALSE(capture_->Contains("HostTest")) << capture_->Dump();
}

TEST_F(HostTest, RefusedBeforeAnyModuleLoads) {
  static const struct {
    const char* label;
    // The complete call after the root and module folder. The loop adds no user, so a row without
    // --user really has none.
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"unknown user", {"--user", "nobody", kApi, "version=1", "method=null"}, "unknown user nobody"},
      {"disabled user", {"--user", "carl", kApi, "version=1", "method=null"}, "user is disabled"},
      {"no user", {kApi, "version=1", "method=null"}, "--user NAME is required"},
      {"empty user", {"--user", "", kApi, "version=1", "method=null"}, "--user needs a name"},
      {"no method", {"--user", "alice", kApi, "version=1"}, "are required"},
      {"version not a number", {"--user", "alice", kApi, "version=one", "method=null"}, "version must be"},
      {"version not whole", {"--user", "alice", kApi, "version=1.5", "method=null"}, "version must be"},
      {"not name=value",
       {"--user", "alice", kApi, "version=1", "method=null", "stray"},
       "expected name=value"},
      {"empty name", {"--user", "alice", kApi, "version=1", "method=null", "=x"}, "expected name=value"},
      {"parameter twice", {"--user", "alice", kApi, "version=1", "method=null", "p=1", "p=2"}, "given twice"},
      {"unknown option",
       {"--user", "alice", "--verbose", kApi, "version=1", "method=null"},
       "unknown option"},
      {"option without value", {kApi, "version=1", "method=null", "--user"}, "--user needs a value"},
      {"api twice", {"--user", "alice", kApi, kApi, "version=1", "method=null"}, "api given twice"},
      // A second version is refused as a second one, whatever it says.
      {"version twice",
       {"--user", "alice", kApi, "version=1", "version=x", "method=null"},
       "version given twice"},
      {"method twice",
       {"--user", "alice", kApi, "version=1", "method=null", "method=list"},
       "method given twice"},
      {"empty root",
       {"--root", "", "--user", "alice", kApi, "version=1", "method=null"},
       "--root needs a folder"},
      {"empty module folder",
       {"--modules", "", "--user", "alice", kApi, "version=1", "method=null"},
       "--modules needs a folder"},
      {"session file without value",
       {"--user", "alice", kApi, "version=1", "method=null", "--session-file"},
       "--session-file needs a value"},
  };
  for (const auto& c : cases) {
    const RunResult result = Api(c.args);
    EXPECT_EQ(2, result.exit_code) << c.label << ": " << result.Describe();
    EXPECT_EQ("", result.out) << c.label;
    EXPECT_NE(std::string::npos, result.err.find(c.message)) << c.label << ": " << result.err;
    // One newline means one line: the reason alone, with no usage text after it.
    EXPECT_EQ(1, std::count(result.err.begin(), result.err.end(), '\n')) << c.label << ": " << result.err;
  }
  // The broken modules log as soon as they are loaded: no message means no module was.
  EXPECT_TRUE(capture_->Messages().empty()) << capture_->Dump();
}

TEST_F(HostTest, UnreadableUserDatabase) {
  // Replaces the database that held alice. The answer must be that it cannot be read, not that
  // alice is unknown.
  ASSERT_TRUE(root_.WriteFile("etc/users.db", std::string(4096, 'x')));
  const RunResult result = Api({"--user", "alice", kApi, "version=1", "method=null"});
  EXPECT_EQ(2, result.exit_code) << result.Describe();
  EXPECT_EQ("", result.out);
  EXPECT_NE(std::string::npos, result.err.find("cannot read the user database")) << result.err;
  // Shows that the database is read before the modules are loaded. The check is narrower than an
  // empty log, so a message about the database itself would be no failure.
  EXPECT_FALSE(capture_->Contains("module_loader.cc")) << capture_->Dump();
}

TEST_F(HostTest, MissingModuleFolder) {
  // The folder "none" is never created. A broken module is skipped, but a folder that cannot be
  // read ends the run with 2.
  const RunResult result = Api({"--user", "alice", kApi, "version=1", "method=null"}, root_.Path("none"));
  EXPECT_EQ(2, result.exit_code) << result.Describe();
  EXPECT_NE(std::string::npos, result.err.find("cannot read the module folder")) << result.err;
}

// Without --modules the program looks in ../lib/webapi beside its own folder, wherever it is run from.
TEST_F(HostTest, DefaultModuleFolderBesideTheProgram) {
  ASSERT_TRUE(root_.MakeFolder("prefix/bin"));
  ASSERT_TRUE(root_.MakeFolder("prefix/lib/webapi"));
  const std::string program = root_.Path("prefix/bin/kalo-webapi");
  // Copied and not linked, so that the program's real path lies in prefix/bin and "beside its own
  // folder" cannot lead back to the build tree.
  const RunResult copy = RunProgram({"/bin/cp", ProgramPath("kalo-webapi"), program});
  ASSERT_EQ(0, copy.exit_code) << copy.Describe();
  ASSERT_EQ(0, symlink((kalotest::BuildDir() + "/lib/libkalosys.so").c_str(),
                       root_.Path("prefix/lib/libkalosys.so").c_str()));
  // The only module in this prefix: an answer from KALO.Test.Host proves that this folder was the
  // one searched.
  ASSERT_EQ(0, symlink((std::string(KALO_TEST_MODULE_DIR) + "/libwebapi-HostTest.so").c_str(),
                       root_.Path("prefix/lib/webapi/libwebapi-HostTest.so").c_str()));
  // Started directly, because Api() passes --modules, and its absence is what is tested.
  const RunResult result =
      RunProgram({program, "--root", root_.path(), "--user", "alice", kApi, "version=1", "method=null"});
  EXPECT_EQ(0, result.exit_code) << result.Describe();
  EXPECT_EQ(Success("null"), result.out);
}

}  // namespace
