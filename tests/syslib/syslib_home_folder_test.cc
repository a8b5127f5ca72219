// The users' homes as root makes them: useradd -m's result, and nothing made or given away through a
// link or a folder that someone else could have prepared. Needs root, since homes are chowned.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "home_folder.h"
#include "temp_root.h"

namespace {

constexpr uid_t kUser = 4242;
constexpr gid_t kGroup = 4343;

class HomeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: homes are given to their users";
    ASSERT_TRUE(root_.ok());
    // A folder that a link may point at; nothing must ever be made or chowned in it.
    ASSERT_TRUE(root_.MakeFolder("target"));
    ASSERT_EQ(chmod(root_.Path("target").c_str(), 0755), 0);
  }

  static struct stat Lstat(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  void ExpectTargetUntouched() {
    const struct stat st = Lstat(root_.Path("target"));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_nlink, 2u) << "something was made in the target";
    EXPECT_NE(access(root_.Path("target/carol").c_str(), F_OK), 0);
  }

  // Opens base and makes carol's home in it. Returns MakeHomeAt's result, or OpenHomeBase's failure.
  int Make(const std::string& base, std::string* problem, const std::string& skel = "") {
    const int fd = kalosys::OpenHomeBase(base, problem);
    if (fd < 0) return fd;
    const int made = kalosys::MakeHomeAt(fd, base, "carol", kUser, kGroup, skel, problem);
    close(fd);
    return made;
  }

  TempRoot root_;
};

TEST_F(HomeFolderTest, AHomeIsMadeAsUseraddMakesItAndAnExistingOneIsLeftAlone) {
  ASSERT_TRUE(root_.MakeFolder("skel/folder"));
  root_.Write("skel/.profile", "PATH=/bin\n");
  ASSERT_EQ(chmod(root_.Path("skel/.profile").c_str(), 0640), 0);
  ASSERT_EQ(symlink("/etc/shadow", root_.Path("skel/.link").c_str()), 0);
  std::string problem;
  // The base is made when missing, below a folder nobody else can write.
  ASSERT_EQ(Make(root_.Path("homes/base"), &problem, root_.Path("skel")), 0) << problem;
  EXPECT_EQ(Lstat(root_.Path("homes/base")).st_mode & 07777, 0755u);
  const struct stat home = Lstat(root_.Path("homes/base/carol"));
  EXPECT_TRUE(S_ISDIR(home.st_mode));
  EXPECT_EQ(home.st_mode & 07777, 0700u);
  EXPECT_EQ(home.st_uid, kUser);
  EXPECT_EQ(home.st_gid, kGroup);
  const struct stat profile = Lstat(root_.Path("homes/base/carol/.profile"));
  EXPECT_EQ(profile.st_uid, kUser);
  EXPECT_EQ(profile.st_mode & 07777, 0640u);
  EXPECT_EQ(TempRoot::Read(root_.Path("homes/base/carol/.profile")), "PATH=/bin\n");
  // Only the skeleton's regular files: no link, no folder.
  EXPECT_NE(access(root_.Path("homes/base/carol/.link").c_str(), F_OK), 0);
  EXPECT_NE(access(root_.Path("homes/base/carol/folder").c_str(), F_OK), 0);

  // A home that is there stays as its owner left it.
  ASSERT_EQ(chown(root_.Path("homes/base/carol").c_str(), 77, 77), 0);
  ASSERT_EQ(chmod(root_.Path("homes/base/carol").c_str(), 0750), 0);
  ASSERT_EQ(unlink(root_.Path("homes/base/carol/.profile").c_str()), 0);
  ASSERT_EQ(Make(root_.Path("homes/base"), &problem, root_.Path("skel")), 0) << problem;
  EXPECT_EQ(Lstat(root_.Path("homes/base/carol")).st_uid, 77u);
  EXPECT_EQ(Lstat(root_.Path("homes/base/carol")).st_mode & 07777, 0750u);
  EXPECT_NE(access(root_.Path("homes/base/carol/.profile").c_str(), F_OK), 0);
}

TEST_F(HomeFolderTest, NothingIsMadeOrChownedThroughALinkOrAForeignFolder) {
  const std::string base = root_.Path("base");
  static const struct {
    const char* label;
    std::function<void(const TempRoot&)> prepare;
    std::string base;   // relative to the root
    std::string named;  // the problem names this path (relative to the root)
    int error;          // the negative errno expected
  } cases[] = {
      {"a link at the home's place",
       [](const TempRoot& r) { symlink(r.Path("target").c_str(), r.Path("base/carol").c_str()); }, "base",
       "base/carol", -EEXIST},
      {"a dangling link at the home's place",
       [](const TempRoot& r) { symlink(r.Path("target/carol").c_str(), r.Path("base/carol").c_str()); },
       "base", "base/carol", -EEXIST},
      {"a file at the home's place", [](const TempRoot& r) { r.Write("base/carol", ""); }, "base",
       "base/carol", -EEXIST},
      {"the base a link",
       [](const TempRoot& r) { symlink(r.Path("target").c_str(), r.Path("base/link").c_str()); }, "base/link",
       "base/link", -ELOOP},
      {"a folder above the base a link",
       [](const TempRoot& r) { symlink(r.Path("target").c_str(), r.Path("base/link").c_str()); },
       "base/link/home", "base/link", -ELOOP},
      {"the base writable by others", [](const TempRoot& r) { chmod(r.Path("base").c_str(), 0777); }, "base",
       "base", -EPERM},
      {"the base writable by its group", [](const TempRoot& r) { chmod(r.Path("base").c_str(), 0775); },
       "base", "base", -EPERM},
      {"the base sticky and writable by all", [](const TempRoot& r) { chmod(r.Path("base").c_str(), 01777); },
       "base", "base", -EPERM},
      {"the base another user's", [](const TempRoot& r) { chown(r.Path("base").c_str(), kUser, kUser); },
       "base", "base", -EPERM},
      {"a folder above writable by others",
       [](const TempRoot& r) {
         r.MakeFolder("base/home");
         chmod(r.Path("base").c_str(), 0777);
       },
       "base/home", "base", -EPERM},
      {"another user's folder in a sticky one",
       [](const TempRoot& r) {
         r.MakeFolder("base/theirs");
         chmod(r.Path("base").c_str(), 01777);
         chown(r.Path("base/theirs").c_str(), kUser, kUser);
       },
       "base/theirs", "base/theirs", -EPERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    kalotest::RemoveTree(base);
    ASSERT_TRUE(root_.MakeFolder("base"));
    ASSERT_EQ(chmod(base.c_str(), 0755), 0);
    c.prepare(root_);
    struct stat before = {};
    const bool had = lstat(root_.Path(c.named).c_str(), &before) == 0;
    std::string problem;
    EXPECT_EQ(Make(root_.Path(c.base), &problem), c.error) << problem;
    EXPECT_NE(problem.find(root_.Path(c.named)), std::string::npos) << problem;
    ExpectTargetUntouched();
    if (had) {
      const struct stat after = Lstat(root_.Path(c.named));
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_mode, before.st_mode);
    }
  }
  // Above the base a sticky folder is fine when the next one is root's (as /tmp for this test).
  kalotest::RemoveTree(base);
  ASSERT_TRUE(root_.MakeFolder("base/home"));
  ASSERT_EQ(chmod(base.c_str(), 01777), 0);
  ASSERT_EQ(chmod(root_.Path("base/home").c_str(), 0755), 0);
  std::string problem;
  EXPECT_EQ(Make(root_.Path("base/home"), &problem), 0) << problem;
  EXPECT_EQ(Lstat(root_.Path("base/home/carol")).st_uid, kUser);
  EXPECT_LT(kalosys::OpenHomeBase("relative/home", &problem), 0);
}

}  // namespace
