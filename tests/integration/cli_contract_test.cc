// The command-line contract every program keeps: --help and -h print the usage on stdout and exit 0,
// --version prints "<program> <version>", a bad option is a usage error on stderr led by the program's
// name, and a root that is missing or holds no data is an error (exit 2), never an empty answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kalo_test_support.h"

namespace {

using kalotest::ProgramPath;
using kalotest::RunProgram;
using kalotest::RunResult;

struct Program {
  const char* name;
  // The arguments of a reading command after "--root DIR"; null: the program takes no root.
  std::vector<std::string> read_args;
};

const Program kPrograms[] = {
    {"kalo-webapi", {"--user", "admin", "api=KALO.Core.CurrentConnection", "version=1", "method=list"}},
    {"kalo-connlog", {"list"}},
    {"kalo-user", {"list"}},
    {"kalo-system", {"--etc", "/nonexistent-etc", "status"}},
    {"kalo-web-prune", {}},
    {"kaloctl", {"--as", "admin", "list"}},
    {"kalo-fake-server", {}},
    {"kalo-rootd", {"--prepare"}},
};

bool TakesRoot(const Program& program) { return std::string(program.name) != "kalo-fake-server"; }

RunResult RunTool(const Program& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ProgramPath(program.name)};
  argv.insert(argv.end(), args.begin(), args.end());
  kalotest::RunOptions options;
  // No root of the machine's may answer for a test's missing one.
  options.env.push_back({"KALO_ROOT", "/nonexistent-kalo-root"});
  return RunProgram(argv, options);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CliContractTest, HelpAndVersionGoToStandardOutput) {
  static const struct {
    const char* label;
    const char* option;
    bool help;
  } cases[] = {{"--help", "--help", true}, {"-h", "-h", true}, {"--version", "--version", false}};
  for (const Program& program : kPrograms) {
    for (const auto& c : cases) {
      const RunResult run = RunTool(program, {c.option});
      const std::string label = std::string(program.name) + " " + c.label;
      EXPECT_EQ(run.exit_code, 0) << label << ": " << run.Describe();
      EXPECT_EQ(run.err, "") << label;
      if (c.help) {
        EXPECT_EQ(run.out.rfind(std::string("Usage: ") + program.name + " ", 0), 0u)
            << label << ": " << run.out;
        // Several lines, as a Linux tool's: synopsis, what it does, its options.
        EXPECT_GE(std::count(run.out.begin(), run.out.end(), '\n'), 6) << label;
        for (const char* part : {"Options:\n", "  -h, --help", "  --version", "Exit status:"}) {
          EXPECT_NE(run.out.find(part), std::string::npos) << label << " lacks " << part;
        }
      } else {
        EXPECT_EQ(run.out, std::string(program.name) + " " + KALO_VERSION + "\n") << label;
      }
    }
  }
}

TEST(CliContractTest, HelpStandsWhereAnOptionMayAndNotAsAValue) {
  // After the command too, as Linux tools take it.
  const RunResult after = RunTool(kPrograms[2], {"--root", "/nonexistent", "add", "--help"});
  EXPECT_EQ(after.exit_code, 0) << after.Describe();
  EXPECT_EQ(after.out.rfind("Usage: kalo-user ", 0), 0u);
  // The value of an option is no option: this asks for a root named "-h".
  const RunResult value = RunTool(kPrograms[2], {"--root", "-h", "list"});
  EXPECT_EQ(value.exit_code, 2) << value.Describe();
  EXPECT_EQ(value.out, "");
  EXPECT_EQ(value.err.rfind("kalo-user: no data root -h", 0), 0u) << value.err;
}

TEST(CliContractTest, ABadOptionIsAUsageErrorOnStandardError) {
  for (const Program& program : kPrograms) {
    const RunResult run = RunTool(program, {"--no-such-option"});
    EXPECT_EQ(run.exit_code, 2) << program.name << ": " << run.Describe();
    EXPECT_EQ(run.out, "") << program.name;
    EXPECT_EQ(run.err.rfind(std::string(program.name) + ": ", 0), 0u) << program.name << ": " << run.err;
    EXPECT_NE(run.err.find("--no-such-option"), std::string::npos) << program.name << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << program.name << ": one line";
  }
}

TEST(CliContractTest, ARootWithoutDataIsAnErrorNeverAnEmptyAnswer) {
  kalotest::TempRoot parent;
  ASSERT_TRUE(parent.ok());
  ASSERT_TRUE(parent.MakeFolder("empty"));
  ASSERT_TRUE(parent.WriteFile("file", "not a folder\n"));
  static const struct {
    const char* label;
    const char* root;  // under parent
    const char* says;
  } cases[] = {
      {"missing folder", "missing", "No such file or directory"},
      {"a file", "file", "not a folder"},
      {"folder with none of etc/ var/ run/", "empty", "it holds none of etc/, var/, run/"},
  };
  for (const Program& program : kPrograms) {
    if (!TakesRoot(program)) continue;
    for (const auto& c : cases) {
      // The root service lays out an empty folder: that is a fresh install's root.
      if (std::string(program.name) == "kalo-rootd" && std::string(c.root) == "empty") continue;
      std::vector<std::string> args = {"--root", parent.Path(c.root)};
      args.insert(args.end(), program.read_args.begin(), program.read_args.end());
      const RunResult run = RunTool(program, args);
      const std::string label = std::string(program.name) + ", " + c.label;
      EXPECT_EQ(run.exit_code, 2) << label << ": " << run.Describe();
      EXPECT_EQ(run.out, "") << label;
      EXPECT_EQ(run.err,
                std::string(program.name) + ": no data root " + parent.Path(c.root) + ": " + c.says + "\n")
          << label;
    }
  }
  // Nothing was made in the folder that had no data.
  const RunResult listed = RunProgram({"/usr/bin/find", parent.Path("empty"), "-mindepth", "1"});
  EXPECT_EQ(listed.out, "");
}

TEST(CliContractTest, CommandsThatStoreStartARootOnlyInAnExistingFolder) {
  kalotest::TempRoot parent;
  ASSERT_TRUE(parent.ok());
  ASSERT_TRUE(parent.MakeFolder("new"));
  static const struct {
    const char* label;
    const char* program;
    std::vector<std::string> args;
  } cases[] = {
      {"kalo-user add", "kalo-user", {"add", "admin", "--admin"}},
      {"kalo-connlog add",
       "kalo-connlog",
       {"add", "--pid", "7", "--type", "SSH", "--user", "bob", "--from", "192.0.2.4"}},
  };
  for (const auto& c : cases) {
    const Program program = {c.program, {}};
    std::vector<std::string> missing = {"--root", parent.Path("missing")};
    missing.insert(missing.end(), c.args.begin(), c.args.end());
    const RunResult refused = RunTool(program, missing);
    EXPECT_EQ(refused.exit_code, 2) << c.label << ": " << refused.Describe();
    EXPECT_NE(access(parent.Path("missing").c_str(), F_OK), 0) << c.label << " made the folder";

    std::vector<std::string> existing = {"--root", parent.Path("new")};
    existing.insert(existing.end(), c.args.begin(), c.args.end());
    const RunResult made = RunTool(program, existing);
    EXPECT_EQ(made.exit_code, 0) << c.label << ": " << made.Describe();
  }
  EXPECT_EQ(RunTool({"kalo-user", {}}, {"--root", parent.Path("new"), "list"}).out,
            "{\"name\":\"admin\",\"admin\":true,\"disabled\":false}\n");
}

// Each manual page is made from its own source; it must name every option --help names.
TEST(CliContractTest, EachManualPageNamesTheOptionsOfItsHelp) {
  for (const Program& program : kPrograms) {
    const std::string page = ReadFile(std::string(KALO_BUILD_DIR) + "/share/man/man1/" + program.name + ".1");
    ASSERT_NE(page, "") << program.name << ": no manual page";
    const std::string help = RunTool(program, {"--help"}).out;
    size_t at = 0;
    while ((at = help.find("--", at)) != std::string::npos) {
      size_t end = at + 2;
      while (end < help.size() && (isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) ++end;
      const std::string option = help.substr(at, end - at);
      at = end;
      if (option.size() <= 2) continue;
      // In bold, as scdoc writes an option: \fB--root\fR.
      EXPECT_NE(page.find("\\fB" + option + "\\fR"), std::string::npos)
          << program.name << ".1 lacks " << option;
    }
  }
}

}  // namespace
