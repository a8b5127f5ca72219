// `cmake --install` into a temporary prefix: the installed programs find the installed library, module
// folder and strings by their own paths, with nothing of the build tree on the way; the PAM module is
// where pam.d names it, and every installed program has its manual page and no page lacks its program.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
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

// The module the services' PAM stacks load: in the system's module folder, and loadable as they load it.
TEST_F(InstallLayoutTest, ThePamModuleIsInThePamModuleFolder) {
  if (!std::filesystem::exists(kalotest::BuildDir() + "/lib/kalo/pam_kalo_session.so")) {
    GTEST_SKIP() << "the build has no PAM module (libpam0g-dev)";
  }
  const std::string module = Prefix() + "/" KALO_INSTALL_LIBDIR "/security/pam_kalo_session.so";
  ASSERT_TRUE(std::filesystem::is_regular_file(module)) << module;
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_NE(dlsym(handle, "pam_sm_open_session"), nullptr);
  EXPECT_NE(dlsym(handle, "pam_sm_close_session"), nullptr);
  dlclose(handle);
}

TEST_F(InstallLayoutTest, EveryInstalledProgramHasItsPageAndEveryPageItsProgram) {
  std::set<std::string> programs;
  for (const char* dir : {"bin", KALO_INSTALL_SBINDIR}) {
    const std::string path = Prefix() + "/" + dir;
    if (!std::filesystem::is_directory(path)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      programs.insert(entry.path().filename().string());
    }
  }
  std::set<std::string> pages;
  const std::string man = Prefix() + "/" KALO_INSTALL_MANDIR;
  ASSERT_TRUE(std::filesystem::is_directory(man)) << man;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(man)) {
    if (entry.is_regular_file()) pages.insert(entry.path().stem().string());
  }
  EXPECT_EQ(pages, programs);
  EXPECT_EQ(programs.count("kalo-fake-server"), 0u) << "the tests' fake server is no installed program";
  // The root service, when the tree builds it, is for systemd and root: sbin, not bin.
  if (std::filesystem::exists(kalotest::BuildDir() + "/bin/kalo-rootd")) {
    EXPECT_TRUE(std::filesystem::is_regular_file(Prefix() + "/" KALO_INSTALL_SBINDIR "/kalo-rootd"));
    EXPECT_FALSE(std::filesystem::exists(Prefix() + "/bin/kalo-rootd"));
  }
}

}  // namespace
