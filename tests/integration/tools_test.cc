// The tools' command-line contracts on temporary roots: kalo-connlog's round trips and refusals,
// kalo-user's accounts and the last-administrator refusal, and kalo-fake-server's name, command line
// and SIGTERM handling as the kernel reports them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kalo/kalo_sys_admin.h"
#include "kalo_test_support.h"

namespace {

using kalotest::ProgramPath;
using kalotest::RunOptions;
using kalotest::RunProgram;
using kalotest::RunResult;

// Drives the command-line programs as child processes and judges them by exit code, output and
// error text. Google Test builds a new fixture for each test, so the accounts and log records of
// one test are not seen by the next; within a test, what one tool call stores under root_ is what
// the following calls read. The tests of kalo-connlog and kalo-user expect exit code 0 for
// success, 1 for a refused value or state and 2 for wrong usage, with one line of error text on a
// refusal. The tests of the fake server do not use the root.
class ToolsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes Google Test skip the test body, so no tool is ever started on a
  // root that could not be made.
  void SetUp() override { ASSERT_TRUE(root_.ok()); }

  // Puts --root ahead of the subcommand and its arguments. A nonzero exit code is no failure at
  // this level: it goes back to the caller, since many tests expect a refusal.
  RunResult Tool(const char* program, const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {ProgramPath(program), "--root", root_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.stdin_text = input;
    return RunProgram(argv, options);
  }
  RunResult Connlog(const std::vector<std::string>& args, const std::string& input = "") {
    return Tool("kalo-connlog", args, input);
  }
  RunResult User(const std::vector<std::string>& args, const std::string& input = "") {
    return Tool("kalo-user", args, input);
  }

  // The listed lines, sorted, since the log's order is the library's matter.
  std::vector<std::string> ListLines() {
    const RunResult result = Connlog({"list"});
    // This has to be EXPECT, not ASSERT: the fatal macros return without a value and so do not
    // compile in a function that returns one.
    EXPECT_EQ(0, result.exit_code) << result.Describe();
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    // getline drops the newline, so the last line's newline adds no empty entry, and a log without
    // records gives an empty vector, which the refusal tests rely on.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The order is by bytes, not by number: a line with pid 4711 sorts before one with pid 9,
    // because '4' is less than '9'. Expected lists must be written in that order.
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  kalotest::TempRoot root_;
};

// Sets just the name and leaves the other options at their defaults.
kalotest::FakeServerOptions Fake(const char* name) {
  kalotest::FakeServerOptions options;
  options.name = name;
  return options;
}

// Counts newlines, not pieces of text: a message without its final newline gives 0 and fails a
// check for 1.
int OneLine(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST_F(ToolsTest, ConnlogAddListRemove) {
  RunResult result = Connlog({"add", "--pid", "4711", "--type", "CIFS", "--user", "bob", "--from",
                              "192.0.2.9", "--descr", "projects", "--time", "2026/12/22 09:15:02"});
  ASSERT_EQ(0, result.exit_code) << result.Describe();
  // This record takes the less usual ways in: the type as a number, a double quote in the user
  // name and no description. The list must show them as "SSH", an escaped quote and an empty
  // descr.
  result = Connlog({"add", "--pid", "4712", "--type", "10", "--user", "al\"ice", "--from", "192.0.2.10",
                    "--time", "2026/12/22 09:16:00"});
  ASSERT_EQ(0, result.exit_code) << result.Describe();
  // The parentheses around the vector keep the commas within its braces from being read as
  // separators of the macro's arguments.
  EXPECT_EQ(
      (std::vector<std::string>{
          R"({"pid":4711,"time":"2026/12/22 09:15:02","from":"192.0.2.9","who":"bob","descr":"projects","type":"CIFS"})",
          R"({"pid":4712,"time":"2026/12/22 09:16:00","from":"192.0.2.10","who":"al\"ice","descr":"","type":"SSH"})",
      }),
      ListLines());

  ASSERT_EQ(0, Connlog({"remove", "--pid", "4711"}).exit_code);
  const std::vector<std::string> left = ListLines();
  ASSERT_EQ(1u, left.size());
  EXPECT_NE(std::string::npos, left[0].find("\"pid\":4712"));
}

TEST_F(ToolsTest, ConnlogTimeDefaultsToNow) {
  ASSERT_EQ(0, Connlog({"add", "--pid", "1", "--type", "FTP", "--user", "u", "--from", "a"}).exit_code);
  const std::vector<std::string> lines = ListLines();
  ASSERT_EQ(1u, lines.size());
  const size_t at = lines[0].find("\"time\":\"");
  ASSERT_NE(std::string::npos, at);
  // The searched text, from the quote before time to the quote that opens the value, is 8
  // characters long, so at + 8 is the first character of the value. The 19 characters taken match
  // the length of the form below.
  const std::string time = lines[0].substr(at + 8, 19);
  // The form, checked character by character; the clock's value is not the test's business.
  const std::string form = "dddd/dd/dd dd:dd:dd";
  for (size_t i = 0; i < form.size(); ++i) {
    if (form[i] == 'd') {
      // isdigit is defined only for EOF and the values of an unsigned char, hence the cast from a
      // char that may be negative.
      EXPECT_TRUE(isdigit(static_cast<unsigned char>(time[i]))) << time;
    } else {
      EXPECT_EQ(form[i], time[i]) << time;
    }
  }
}

TEST_F(ToolsTest, ConnlogTypeNamesAndCodes) {
  // The listed column holds JSON text, so a name carries its quotes. Number 4 comes back as the
  // name "CIFS", while 99, which has no name, is stored all the same and listed as a bare number.
  static const struct {
    const char* type;
    const char* listed;
  } cases[] = {
      {"CIFS", "\"CIFS\""},
      {"AFP", "\"AFP\""},
      {"FTP", "\"FTP\""},
      {"TELNET", "\"TELNET\""},
      {"HTTP/HTTPS", "\"HTTP/HTTPS\""},
      {"SSH", "\"SSH\""},
      {"LOGIN", "\"LOGIN\""},
      {"NFS", "\"NFS\""},
      {"SFTP", "\"SFTP\""},
      {"4", "\"CIFS\""},
      {"13", "\"SFTP\""},
      {"99", "99"},
  };
  // Raised before each use, so the cases get pids 101 to 112. The records pile up in one log, and
  // a pid of its own lets each case find its own line there.
  unsigned pid = 100;
  for (const auto& c : cases) {
    const RunResult result = Connlog({"add", "--pid", std::to_string(++pid), "--type", c.type, "--user", "u",
                                      "--from", "a", "--time", "2026/01/01 00:00:00"});
    ASSERT_EQ(0, result.exit_code) << c.type << ": " << result.Describe();
    const std::string expected = "{\"pid\":" + std::to_string(pid) +
                                 R"(,"time":"2026/01/01 00:00:00","from":"a","who":"u","descr":"","type":)" +
                                 c.listed + "}";
    const std::vector<std::string> lines = ListLines();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), expected)) << c.type;
  }
}

TEST_F(ToolsTest, ConnlogRefusesBadValuesAndUsage) {
  // Code 1 marks a well-formed command whose value or file is refused, 2 a command line of the
  // wrong shape. A value with a leading minus, such as -4 or -1, still counts as the option's
  // value and so gives 1. The pid 4294967296 is 2^32, one more than 32 unsigned bits can hold.
  static const struct {
    const char* label;
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {"unknown type", {"add", "--pid", "1", "--type", "GOPHER", "--user", "u", "--from", "a"}, 1},
      {"type in lower case", {"add", "--pid", "1", "--type", "cifs", "--user", "u", "--from", "a"}, 1},
      {"negative type", {"add", "--pid", "1", "--type", "-4", "--user", "u", "--from", "a"}, 1},
      {"pid not a number", {"add", "--pid", "x1", "--type", "CIFS", "--user", "u", "--from", "a"}, 1},
      {"pid negative", {"add", "--pid", "-1", "--type", "CIFS", "--user", "u", "--from", "a"}, 1},
      {"pid too large", {"add", "--pid", "4294967296", "--type", "CIFS", "--user", "u", "--from", "a"}, 1},
      {"bad time",
       {"add", "--pid", "1", "--type", "CIFS", "--user", "u", "--from", "a", "--time", "yesterday"},
       1},
      {"bad month",
       {"add", "--pid", "1", "--type", "CIFS", "--user", "u", "--from", "a", "--time", "2026/13/01 00:00:00"},
       1},
      {"missing user", {"add", "--pid", "1", "--type", "CIFS", "--from", "a"}, 2},
      {"option twice",
       {"add", "--pid", "1", "--pid", "2", "--type", "CIFS", "--user", "u", "--from", "a"},
       2},
      {"unknown option",
       {"add", "--pid", "1", "--type", "CIFS", "--user", "u", "--from", "a", "--x", "y"},
       2},
      {"option without value", {"add", "--pid"}, 2},
      {"remove without pid", {"remove"}, 2},
      {"list with argument", {"list", "extra"}, 2},
      {"unknown command", {"frobnicate"}, 2},
      {"no command", {}, 2},
      {"import of two files", {"import", "a", "b"}, 2},
      {"import of a missing file", {"import", "/nonexistent/file"}, 1},
  };
  // The checks in the loop are not fatal, so one failing case does not hide the ones after it; the
  // label tells them apart.
  for (const auto& c : cases) {
    const RunResult result = Connlog(c.args);
    EXPECT_EQ(c.exit_code, result.exit_code) << c.label << ": " << result.Describe();
    EXPECT_EQ(1, OneLine(result.err)) << c.label << ": " << result.err;
  }
  // Checked once after all cases: a record left by any refused add, for example the pid 1 of the
  // doubled option, would show up here.
  EXPECT_TRUE(ListLines().empty());
}

TEST_F(ToolsTest, ConnlogImportFromFileAndStdin) {
  // The empty line between the records must be skipped. The second record has its members in
  // another order, a numeric type and no descr; the list must give it the fixed member order, the
  // name "FTP" and an empty descr.
  const std::string lines =
      R"({"pid":4711,"time":"2026/12/22 09:15:02","from":"192.0.2.9","who":"bob","descr":"projects","type":"CIFS"})"
      "\n\n"
      R"({"type":7,"who":"eve","from":"192.0.2.1","pid":9,"time":"2026/12/22 10:00:00"})"
      "\n";
  ASSERT_TRUE(root_.WriteFile("import.jsonl", lines));
  RunResult result = Connlog({"import", root_.Path("import.jsonl")});
  ASSERT_EQ(0, result.exit_code) << result.Describe();
  const std::vector<std::string> expected = {
      R"({"pid":4711,"time":"2026/12/22 09:15:02","from":"192.0.2.9","who":"bob","descr":"projects","type":"CIFS"})",
      R"({"pid":9,"time":"2026/12/22 10:00:00","from":"192.0.2.1","who":"eve","descr":"","type":"FTP"})",
  };
  EXPECT_EQ(expected, ListLines());

  // What list prints, import takes back unchanged.
  const RunResult listed = Connlog({"list"});
  // Both records have to go first, otherwise the comparison below could pass on what the first
  // import left behind.
  ASSERT_EQ(0, Connlog({"remove", "--pid", "4711"}).exit_code);
  ASSERT_EQ(0, Connlog({"remove", "--pid", "9"}).exit_code);
  result = Connlog({"import", "-"}, listed.out);
  ASSERT_EQ(0, result.exit_code) << result.Describe();
  EXPECT_EQ(expected, ListLines());
}

TEST_F(ToolsTest, ConnlogImportRefusesABadLineAndStoresNothing) {
  const std::string good =
      R"({"pid":1,"time":"2026/12/22 09:15:02","from":"a","who":"b","descr":"c","type":"CIFS"})";
  // Several of these lines are ones a lenient JSON reader might let through, such as trailing
  // text, a comment or a repeated member. In the NUL case the raw string keeps the backslash, so
  // the tool receives the JSON escape and not a zero byte.
  static const struct {
    const char* label;
    const char* line;
  } cases[] = {
      {"not JSON", "pid=1"},
      {"trailing text", R"({"pid":1,"from":"a","who":"b","type":"CIFS"} x)"},
      {"comment", R"({"pid":1,"from":"a","who":"b","type":"CIFS"} // c)"},
      {"not an object", R"([1,2])"},
      {"missing pid", R"({"from":"a","who":"b","type":"CIFS"})"},
      {"missing who", R"({"pid":1,"from":"a","type":"CIFS"})"},
      {"missing type", R"({"pid":1,"from":"a","who":"b"})"},
      {"pid as text", R"({"pid":"1","from":"a","who":"b","type":"CIFS"})"},
      {"pid negative", R"({"pid":-1,"from":"a","who":"b","type":"CIFS"})"},
      {"pid fraction", R"({"pid":1.5,"from":"a","who":"b","type":"CIFS"})"},
      {"pid too large", R"({"pid":4294967296,"from":"a","who":"b","type":"CIFS"})"},
      {"unknown type", R"({"pid":1,"from":"a","who":"b","type":"GOPHER"})"},
      {"type of wrong kind", R"({"pid":1,"from":"a","who":"b","type":true})"},
      {"who not text", R"({"pid":1,"from":"a","who":5,"type":"CIFS"})"},
      {"bad time", R"({"pid":1,"time":"now","from":"a","who":"b","type":"CIFS"})"},
      {"unknown member", R"({"pid":1,"from":"a","who":"b","type":"CIFS","user":"x"})"},
      {"duplicate member", R"({"pid":1,"pid":2,"from":"a","who":"b","type":"CIFS"})"},
      {"NUL in a text", R"({"pid":1,"from":"a","who":"b\u0000c","type":"CIFS"})"},
  };
  for (const auto& c : cases) {
    const RunResult result = Connlog({"import"}, good + "\n" + good + "\n" + c.line + "\n" + good + "\n");
    EXPECT_EQ(1, result.exit_code) << c.label << ": " << result.Describe();
    EXPECT_NE(std::string::npos, result.err.find("line 3:")) << c.label << ": " << result.err;
    EXPECT_EQ(1, OneLine(result.err)) << c.label << ": " << result.err;
  }
  // Two good lines precede the bad one in each run, so an import that stored records as it read
  // them would leave some here. An empty list shows that it takes all lines or none.
  EXPECT_TRUE(ListLines().empty());
}

TEST_F(ToolsTest, ConnlogImportManyLinesInOneGo) {
  std::string lines;
  // Each record gets its own pid, from 1 to 20000, and takes about 100 bytes, so some 2 MB go in
  // and the same amount comes back through the list.
  for (int i = 1; i <= 20000; ++i) {
    lines += "{\"pid\":" + std::to_string(i) +
             R"(,"time":"2026/12/22 09:15:02","from":"192.0.2.9","who":"bob","descr":"share","type":"AFP"})"
             "\n";
  }
  const RunResult result = Connlog({"import"}, lines);
  ASSERT_EQ(0, result.exit_code) << result.err;
  EXPECT_EQ(20000u, ListLines().size());
}

TEST_F(ToolsTest, ConnlogPruneDropsOnlyGoneProcesses) {
  std::string error;
  auto live = kalotest::FakeServer::Start(Fake("smbd"), &error);
  ASSERT_NE(nullptr, live) << error;
  auto gone = kalotest::FakeServer::Start(Fake("smbd"), &error);
  ASSERT_NE(nullptr, gone) << error;
  // Noted as text while the server object is at hand; the record for this pid is added only after
  // the process has ended.
  const std::string gone_pid = std::to_string(gone->pid());
  ASSERT_TRUE(gone->Signal(SIGKILL));
  int status = 0;
  // The wait is needed before prune: a killed child remains as a zombie, with its pid still in
  // existence, until its parent has waited for it.
  ASSERT_TRUE(gone->WaitForExit(60, &status));

  // All three elements must have the same type for the braced list to be deduced, which is why the
  // zero is wrapped in std::string.
  for (const std::string& pid : {std::to_string(live->pid()), gone_pid, std::string("0")}) {
    ASSERT_EQ(0, Connlog({"add", "--pid", pid, "--type", "CIFS", "--user", "u", "--from", "a"}).exit_code);
  }
  const RunResult result = Connlog({"prune"});
  ASSERT_EQ(0, result.exit_code) << result.Describe();
  std::set<std::string> pids;
  // A line starts with {"pid": which is 7 characters, and the number runs up to the first comma.
  // For pid 0 the comma is at index 8, so one character is taken.
  for (const std::string& line : ListLines()) pids.insert(line.substr(7, line.find(',') - 7));
  // A record without a process (pid 0) is not a process that went away.
  EXPECT_EQ((std::set<std::string>{std::to_string(live->pid()), "0"}), pids);
}

TEST_F(ToolsTest, UserAddShowEnableDisable) {
  // The administrator has to be there as well as bob: the final list must show both values of the
  // admin flag.
  ASSERT_EQ(0, User({"add", "alice", "--admin"}).exit_code);
  ASSERT_EQ(0, User({"add", "bob"}).exit_code);
  EXPECT_EQ("{\"name\":\"bob\",\"admin\":false,\"disabled\":false}\n", User({"show", "bob"}).out);

  RunResult result = User({"disable", "bob"});
  ASSERT_EQ(0, result.exit_code) << result.Describe();
  EXPECT_EQ("{\"name\":\"bob\",\"admin\":false,\"disabled\":true}\n", User({"show", "bob"}).out);
  ASSERT_EQ(0, User({"enable", "bob"}).exit_code);
  EXPECT_EQ("{\"name\":\"bob\",\"admin\":false,\"disabled\":false}\n", User({"show", "bob"}).out);

  result = User({"list"});
  EXPECT_EQ(0, result.exit_code);
  // Unlike the log's lines, this output is compared as printed, so the order of the accounts is
  // part of the check.
  EXPECT_EQ(
      "{\"name\":\"alice\",\"admin\":true,\"disabled\":false}\n"
      "{\"name\":\"bob\",\"admin\":false,\"disabled\":false}\n",
      result.out);
}

TEST_F(ToolsTest, UserLastAdminIsNotDisabled) {
  ASSERT_EQ(0, User({"add", "alice", "--admin"}).exit_code);
  RunResult result = User({"disable", "alice"});
  EXPECT_EQ(1, result.exit_code) << result.Describe();
  EXPECT_NE(std::string::npos, result.err.find("no enabled administrator")) << result.err;
  // The refusal must leave the account as it was, so the stored record is read back in addition to
  // the exit code.
  EXPECT_EQ("{\"name\":\"alice\",\"admin\":true,\"disabled\":false}\n", User({"show", "alice"}).out);

  // With a second administrator the first may go.
  ASSERT_EQ(0, User({"add", "root2", "--admin"}).exit_code);
  result = User({"disable", "alice"});
  EXPECT_EQ(0, result.exit_code) << result.Describe();
  EXPECT_EQ("{\"name\":\"alice\",\"admin\":true,\"disabled\":true}\n", User({"show", "alice"}).out);
}

TEST_F(ToolsTest, UserRefusalsAndUsage) {
  ASSERT_EQ(0, User({"add", "alice", "--admin"}).exit_code);
  // The split is the same as for kalo-connlog: an account that exists already or is unknown gives
  // 1, a wrong set of arguments gives 2. The administrator added above is what makes the first
  // case a duplicate.
  static const struct {
    const char* label;
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {"user exists", {"add", "alice"}, 1},
      {"show unknown", {"show", "nobody"}, 1},
      {"enable unknown", {"enable", "nobody"}, 1},
      {"disable unknown", {"disable", "nobody"}, 1},
      {"add without name", {"add"}, 2},
      {"add with two names", {"add", "x", "y"}, 2},
      {"add with unknown option", {"add", "x", "--root-user"}, 2},
      {"show without name", {"show"}, 2},
      {"list with argument", {"list", "x"}, 2},
      {"unknown command", {"rename", "alice"}, 2},
  };
  for (const auto& c : cases) {
    const RunResult result = User(c.args);
    EXPECT_EQ(c.exit_code, result.exit_code) << c.label << ": " << result.Describe();
    EXPECT_EQ(1, OneLine(result.err)) << c.label << ": " << result.err;
  }
}

// A name longer than the login takes could never log in: add refuses it, saying why, and stores nothing.
TEST_F(ToolsTest, UserNamesAreAtMostWhatTheLoginTakes) {
  // The limit comes from the library's header, so the cases on both sides of it follow when it
  // changes: exactly KALO_USER_NAME_MAX bytes pass and one more is refused.
  static const struct {
    const char* label;
    size_t length;
    char letter;  // a different one each, so no name is refused as taken
    int exit_code;
  } cases[] = {
      {"one byte", 1, 'a', 0},
      {"the longest", KALO_USER_NAME_MAX, 'b', 0},
      {"one byte more", KALO_USER_NAME_MAX + 1, 'c', 1},
      {"what a record could hold", 255, 'd', 1},
  };
  for (const auto& c : cases) {
    const std::string name(c.length, c.letter);
    const RunResult added = User({"add", name});
    EXPECT_EQ(c.exit_code, added.exit_code) << c.label << ": " << added.Describe();
    // Asked after refused adds too: that is how the test learns whether a refused name was stored
    // after all.
    const RunResult shown = User({"show", name});
    if (c.exit_code == 0) {
      EXPECT_TRUE(added.err.empty()) << c.label << ": " << added.err;
      EXPECT_EQ(0, shown.exit_code) << c.label << ": " << shown.Describe();
      EXPECT_NE(std::string::npos, shown.out.find(name)) << c.label;
    } else {
      EXPECT_EQ(1, OneLine(added.err)) << c.label << ": " << added.err;
      // The message must state the limit as a number, built here from the same constant.
      EXPECT_NE(std::string::npos, added.err.find("at most " + std::to_string(KALO_USER_NAME_MAX) + " bytes"))
          << c.label << ": " << added.err;
      EXPECT_EQ(1, shown.exit_code) << c.label << ": unknown user, " << shown.Describe();
    }
  }
}

TEST_F(ToolsTest, UserPasswordFromStdin) {
  // The newline that ends the input is not part of the password: the checks below accept the text
  // without it and refuse the text with it.
  RunResult result = User({"add", "carol", "--password-stdin"}, "s3cret pass\n");
  ASSERT_EQ(0, result.exit_code) << result.Describe();
  // The password must not stand in the account file as plain text.
  EXPECT_EQ(std::string::npos, root_.ReadFile("etc/users.db").find("s3cret pass"));
  // The password check is a library call within the test process, so it cannot be given --root as
  // the tools are; the environment variable points it to this test's root.
  ASSERT_EQ(0, setenv("KALO_ROOT", root_.path().c_str(), 1));
  EXPECT_EQ(1, KALOUserCheckPassword("carol", "s3cret pass"));
  EXPECT_EQ(0, KALOUserCheckPassword("carol", "s3cret pass\n"));
  EXPECT_EQ(0, KALOUserCheckPassword("carol", "wrong"));

  // Empty input gives no password. The add must fail and, as the show below confirms, leave no
  // account behind.
  result = User({"add", "dave", "--password-stdin"}, "");
  EXPECT_EQ(1, result.exit_code) << result.Describe();
  EXPECT_EQ(1, OneLine(result.err));
  EXPECT_EQ(1, User({"show", "dave"}).exit_code);
  // The environment belongs to the whole test process, so the variable is taken out again to keep
  // later tests from working on this root.
  unsetenv("KALO_ROOT");
}

// Copies the file through its stream buffer, which keeps zero bytes; the arguments in cmdline are
// separated by them. A file that cannot be opened gives an empty string.
std::string ProcFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Matches the key together with its colon at the start of a line, so a longer field name with the
// same beginning does not match. For "Name:" followed by a tab and smbd, the search for the value
// starts at index 5, the tab, and returns "smbd". A missing field or an empty value gives an empty
// string.
std::string StatusField(pid_t pid, const std::string& key) {
  std::istringstream in(ProcFile(pid, "status"));
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      const size_t value = line.find_first_not_of(" \t", key.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  }
  return "";
}

TEST_F(ToolsTest, FakeServerNameAndCommandLine) {
  // The command line is split at spaces, runs of them counting as one, and each argument ends in a
  // zero byte: "  afpd   -d " becomes afpd and -d, 4 + 1 + 2 + 1 = 8 bytes. The lengths are given
  // explicitly because a string built from the literal alone would stop at its first zero byte.
  // The last name has 15 bytes, the most the kernel keeps for a process name.
  static const struct {
    const char* name;
    const char* cmdline;
    bool ready_on_stdout;
    std::string expected_cmdline;  // empty: the program's own
  } cases[] = {
      {"smbd", "", false, ""},
      {"sshd", "sshd: bob [priv] internal-sftp", false,
       std::string("sshd:\0bob\0[priv]\0internal-sftp\0", 31)},
      {"afpd", "  afpd   -d ", true, std::string("afpd\0-d\0", 8)},
      {"fifteen-bytes-x", "", true, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    // The options are filled by position: name, command line, ignoring SIGTERM, lifetime,
    // readiness on standard output. A change in the order of the struct's fields must be followed
    // here.
    auto server = kalotest::FakeServer::Start({c.name, c.cmdline, false, 120, c.ready_on_stdout}, &error);
    ASSERT_NE(nullptr, server) << c.name << ": " << error;
    EXPECT_EQ(c.name, StatusField(server->pid(), "Name")) << c.name;
    const std::string cmdline = ProcFile(server->pid(), "cmdline");
    if (c.expected_cmdline.empty()) {
      // Position 0 means that the command line begins with the program's path; the options after
      // it are not compared.
      EXPECT_EQ(0u, cmdline.find(ProgramPath("kalo-fake-server"))) << c.name;
    } else {
      EXPECT_EQ(c.expected_cmdline, cmdline) << c.name;
    }
  }
}

TEST_F(ToolsTest, FakeServerIgnoresTermOnlyWhenAsked) {
  static const struct {
    bool ignore_term;
    int ended_by;
  } cases[] = {{false, SIGTERM}, {true, SIGKILL}};
  for (const auto& c : cases) {
    std::string error;
    auto server = kalotest::FakeServer::Start({"smbd", "", c.ignore_term, 120, false}, &error);
    ASSERT_NE(nullptr, server) << error;
    // A fatal signal is decided when it is sent, so SIGKILL after SIGTERM ends the process by whichever
    // of the two the process did not ignore.
    ASSERT_TRUE(server->Signal(SIGTERM));
    // The result is not checked, since the SIGTERM may already have ended the server.
    server->Signal(SIGKILL);
    int status = 0;
    ASSERT_TRUE(server->WaitForExit(60, &status)) << c.ignore_term;
    // WTERMSIG has a meaning only for a process that a signal ended, so this has to hold before
    // the signal is compared.
    ASSERT_TRUE(WIFSIGNALED(status)) << c.ignore_term;
    EXPECT_EQ(c.ended_by, WTERMSIG(status)) << c.ignore_term;
  }
}

TEST_F(ToolsTest, FakeServerLifetime) {
  std::string error;
  // The lifetime is 1 second and the wait below allows 60, so a slow machine does not fail the
  // test.
  auto server = kalotest::FakeServer::Start({"ftpd", "", true, 1, false}, &error);
  ASSERT_NE(nullptr, server) << error;
  int status = 0;
  ASSERT_TRUE(server->WaitForExit(60, &status));
  // A normal exit with code 0 is required, which tells the end of the lifetime from death by a
  // signal.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(ToolsTest, FakeServerUsage) {
  // Here bad values count as wrong usage too, so every case expects 2, where the other tools
  // answer some of them with 1. The long name has 16 bytes, one over the limit, and a command line
  // of spaces alone holds no argument.
  static const struct {
    const char* label;
    std::vector<std::string> args;
  } cases[] = {
      {"no name", {}},
      {"name too long", {"--name", "sixteen-bytes-xx"}},
      {"empty cmdline", {"--name", "smbd", "--cmdline", "   "}},
      {"closed ready fd", {"--name", "smbd", "--ready-fd", "97"}},
      {"zero lifetime", {"--name", "smbd", "--lifetime", "0"}},
      {"unknown option", {"--name", "smbd", "--daemon"}},
  };
  for (const auto& c : cases) {
    // The program is run directly, not through Tool, so that no --root is put in front of its
    // options.
    std::vector<std::string> argv = {ProgramPath("kalo-fake-server")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult result = RunProgram(argv);
    EXPECT_EQ(2, result.exit_code) << c.label << ": " << result.Describe();
    EXPECT_EQ(1, OneLine(result.err)) << c.label;
  }
}

}  // namespace
