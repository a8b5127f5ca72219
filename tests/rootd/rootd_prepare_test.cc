// kalo-rootd --prepare: the root's layout, owned by root and readable by the web user's group where
// the listing needs it, and never reached through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kalo_test_support.h"

namespace {

kalotest::RunResult Prepare(const std::string& root) {
  return kalotest::RunProgram(
      {kalotest::ProgramPath("kalo-rootd"), "--root", root, "--web-user", "nobody", "--prepare"});
}

TEST(RootdPrepareTest, LaysOutTheRootForRootAndTheWebGroup) {
  kalotest::TempRoot root(kalotest::TempRoot::Folders::kNone);
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(root.MakeFolder("var"));
  ASSERT_TRUE(root.WriteFile("var/audit.log", "", 0600));
  const kalotest::RunResult run = Prepare(root.path());
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  static const struct {
    const char* path;
    mode_t mode;  // with the file type bits
    gid_t gid;
  } kCases[] = {
      {"", S_IFDIR | 0750, 65534},
      {"etc", S_IFDIR | 0700, 0},
      {"var", S_IFDIR | 02750, 65534},
      {"var/audit.log", S_IFREG | 0640, 65534},
      {"var/cgi-state", S_IFDIR | 0700, 0},
      {"run", S_IFDIR | 02750, 65534},
      {"run/sessions", S_IFREG | 0640, 65534},
      {"run/lock", S_IFDIR | 02750, 65534},
      {"run/lock/cgi-1.lock", S_IFREG | 0640, 65534},
      {"run/sessions.access.time", S_IFDIR | 0700, 0},
      {"run/pam-sessions", S_IFDIR | 0700, 0},
  };
  for (const auto& c : kCases) {
    struct stat st;
    ASSERT_EQ(lstat(root.Path(c.path).c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_mode, c.mode) << c.path << std::oct << " has " << st.st_mode;
    EXPECT_EQ(st.st_uid, 0u) << c.path;
    EXPECT_EQ(st.st_gid, c.gid) << c.path;
  }
  EXPECT_EQ(root.ReadFile("run/sessions"), "");
}

// A start as the unit runs it, without CAP_FSETID, on a root laid out before: a chmod of a folder of the
// web group would silently drop its setgid bit, and every file made there after would be root's only.
TEST(RootdPrepareTest, AStartWithoutFsetidKeepsTheSetgidFoldersOrSaysItCannot) {
  kalotest::TempRoot root(kalotest::TempRoot::Folders::kNone);
  ASSERT_TRUE(root.ok());
  ASSERT_EQ(Prepare(root.path()).exit_code, 0);
  const std::vector<std::string> without_fsetid = {"/usr/bin/setpriv",
                                                   "--bounding-set=-fsetid",
                                                   kalotest::ProgramPath("kalo-rootd"),
                                                   "--root",
                                                   root.path(),
                                                   "--web-user",
                                                   "nobody",
                                                   "--prepare"};
  kalotest::RunResult run = kalotest::RunProgram(without_fsetid);
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  for (const char* folder : {"var", "run", "run/lock"}) {
    struct stat st;
    ASSERT_EQ(lstat(root.Path(folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02750u) << folder;
  }
  // A folder that lost its bit cannot get it back so: refused, by name, rather than left without it.
  ASSERT_EQ(chmod(root.Path("var").c_str(), 0750), 0);
  run = kalotest::RunProgram(without_fsetid);
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find(root.Path("var")), std::string::npos) << run.Describe();
}

TEST(RootdPrepareTest, ALinkOrAFileWhereAFolderBelongsIsRefusedAndItsTargetLeftAlone) {
  static const struct {
    const char* path;
    bool link;  // else a plain file
  } kCases[] = {
      {"run", true},  {"run/pam-sessions", true}, {"var/cgi-state", true}, {"run/sessions", true},
      {"etc", false}, {"run/lock", false},
  };
  for (const auto& c : kCases) {
    kalotest::TempRoot root(kalotest::TempRoot::Folders::kNone);
    kalotest::TempRoot target(kalotest::TempRoot::Folders::kNone);
    ASSERT_TRUE(root.ok() && target.ok());
    const std::string path = c.path;
    if (path.find('/') != std::string::npos) {
      ASSERT_TRUE(root.MakeFolder(path.substr(0, path.find('/'))));
    }
    ASSERT_EQ(chmod(target.path().c_str(), 0755), 0);
    ASSERT_TRUE(target.WriteFile("keep", "text", 0644));
    const std::string at = root.Path(c.path);
    ASSERT_TRUE(c.link ? symlink(target.path().c_str(), at.c_str()) == 0 : root.WriteFile(c.path, "x"))
        << c.path;
    const kalotest::RunResult run = Prepare(root.path());
    EXPECT_EQ(run.exit_code, 1) << c.path << ": " << run.Describe();
    EXPECT_NE(run.err.find(at), std::string::npos) << c.path << ": " << run.err;
    struct stat st;
    ASSERT_EQ(stat(target.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << c.path;
    ASSERT_EQ(stat(target.Path("keep").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << c.path;
    EXPECT_EQ(access(target.Path("sessions").c_str(), F_OK), -1) << c.path << ": nothing made in the target";
  }
}

// The session file is opened to be owned, never waited on: a FIFO there would hold the service's
// start until a writer came.
TEST(RootdPrepareTest, AFifoOrAFolderWhereTheSessionFileBelongsIsRefusedAtOnce) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "folder");
    kalotest::TempRoot root(kalotest::TempRoot::Folders::kNone);
    ASSERT_TRUE(root.ok() && root.MakeFolder("run"));
    const std::string at = root.Path("run/sessions");
    ASSERT_TRUE(fifo ? mkfifo(at.c_str(), 0600) == 0 : root.MakeFolder("run/sessions"));
    const kalotest::RunResult run = Prepare(root.path());
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    EXPECT_NE(run.err.find(at + ": is no plain file: refused"), std::string::npos) << run.err;
  }
}

TEST(RootdPrepareTest, TheRootServiceRunsAsRootOnly) {
  kalotest::TempRoot root;
  ASSERT_TRUE(root.ok());
  if (kalotest::RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "test",
                            "-x", kalotest::ProgramPath("kalo-rootd")})
          .exit_code != 0) {
    GTEST_SKIP() << "SKIPPED: nobody cannot run " << kalotest::ProgramPath("kalo-rootd")
                 << " (a folder on its way is closed to other users)";
  }
  const kalotest::RunResult run =
      kalotest::RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            kalotest::ProgramPath("kalo-rootd"), "--root", root.path(), "--prepare"});
  EXPECT_EQ(run.exit_code, 1) << run.Describe();
}

}  // namespace
