// `cmake --install` into a temporary prefix: the installed programs find the installed library, module
// folder and strings by their own paths, with nothing of the build tree on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kalo_test_support.h"

namespace {

using kalotest::RunProgram;
using kalotest::RunResult;

class InstallLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    const RunResult install =
        RunProgram({KALO_CMAKE_COMMAND, "--install", kalotest::BuildDir(), "--prefix", Prefix()});
    ASSERT_EQ(0, install.exit_code) << install.Describe();
    ASSERT_TRUE(root_.MakeFolder("data"));
  }

  std::string Prefix() const { return root_.Path("usr"); }
  std::string Data() const { return root_.Path("data"); }

  kalotest::TempRoot root_;
};

TEST_F(InstallLayoutTest, InstalledCommandLineFindsTheModuleAndTheStrings) {
  const RunResult add =
      RunProgram({Prefix() + "/bin/kalo-user", "--root", Data(), "add", "admin", "--admin"});
  ASSERT_EQ(0, add.exit_code) << add.Describe();
  static const struct {
    const char* label;
    const char* method;
    const char* expected;
  } cases[] = {
      {"the module answers", "method=list", "\"success\":true"},
      // The texts of the installed strings, not their keys.
      {"the strings are found", "method=download", "<title>Current Connections</title>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult result = RunProgram({Prefix() + "/bin/kalo-webapi", "--root", Data(), "--user", "admin",
                                         "api=KALO.Core.CurrentConnection", "version=1", c.method});
    EXPECT_EQ(0, result.exit_code) << result.Describe();
    EXPECT_NE(std::string::npos, result.out.find(c.expected)) << result.out;
  }
}

// A module call without a session is refused for the session (106), which entry.cgi only gets to once it
// has found the method in the installed module folder; without the folder it answers 117.
TEST_F(InstallLayoutTest, InstalledEntryCgiFindsTheModule) {
  kalotest::RunOptions options;
  options.env = {{"KALO_ROOT", Data()},
                 {"REQUEST_METHOD", "GET"},
                 {"QUERY_STRING", "api=KALO.Core.CurrentConnection&version=1&method=list"},
                 {"REMOTE_ADDR", "127.0.0.1"}};
  const RunResult result = RunProgram({Prefix() + "/lib/kalo/cgi/entry.cgi"}, options);
  EXPECT_EQ(0, result.exit_code) << result.Describe();
  EXPECT_NE(std::string::npos, result.out.find("\"code\":106")) << result.out;
}

}  // namespace
