// What killed rewrites of the session file leave: the next rewrite under the session section removes
// the temporary copies and the access-time files of sessions no longer in the file, when they are
// older than the section's taking, and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "kalo/kalo_sys_admin.h"
#include "session_line.h"
#include "temp_root.h"

namespace {

std::string Line(const std::string& id) { return kalotest::SessionLine(id, "bob", "192.0.2.7", 1, 1); }

class RewriteLeftoversTest : public ::testing::Test {
 protected:
  // Plants a file whose mtime is seconds from now (negative: in the past).
  void Plant(const std::string& rel, long long seconds) {
    const std::string path = root_.Write(rel, "x\n");
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += seconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  bool Exists(const std::string& rel) const {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(root_.Path(rel), ignored));
  }

  // Lays out the session file of live, old-b and new-c, and every kind of leftover; then removes
  // old-b's line, under the section when locked.
  void RewriteBeside(bool locked) {
    root_.Write("run/sessions", Line("live") + Line("old-b") + Line("new-c"));
    Plant("run/sessions.access.time/live", -100);   // in the file: kept however old
    Plant("run/sessions.access.time/old-b", -100);  // its line goes now
    Plant("run/sessions.access.time/new-c", 100);
    Plant("run/sessions.access.time/orphan_1", -100);  // killed between its file and its line
    Plant("run/sessions.access.time/orphan_2", 100);   // changed after the section was taken
    Plant("run/sessions.access.time/not.an.id", -100);
    Plant("run/.sessions.Ab12Cd", -100);  // a killed rewrite's copy
    Plant("run/.sessions.Zz99Zz", 100);
    Plant("run/.sessions.short", -100);
    Plant("run/.login.seq.Ab12Cd", -100);  // another file's rewrite
    Plant("outside", -100);
    std::filesystem::create_symlink(root_.Path("outside"), root_.Path("run/sessions.access.time/link_1"));
    std::filesystem::create_symlink(root_.Path("outside"), root_.Path("run/.sessions.Li1kLi"));
    int handle = -1;
    if (locked) {
      handle = KaloCgiBeginCriticalSection(KALO_CGI_SESSION_SECTION_KEY, 0);
      ASSERT_GE(handle, 0);
    }
    EXPECT_EQ(ORVEXFileSetLine(root_.Path("run/sessions").c_str(), "\"old-b\":", nullptr, 0), 1);
    if (locked) KaloCgiEndCriticalSection(handle);
    EXPECT_EQ(TempRoot::Read(root_.Path("run/sessions")), Line("live") + Line("new-c"));
  }

  TempRoot root_;
};

TEST_F(RewriteLeftoversTest, ARewriteUnderTheSectionRemovesOnlyOldLeftovers) {
  RewriteBeside(true);
  static const struct {
    const char* rel;
    bool kept;
  } cases[] = {
      {"run/sessions.access.time/live", true},
      {"run/sessions.access.time/old-b", false},
      {"run/sessions.access.time/new-c", true},
      {"run/sessions.access.time/orphan_1", false},
      {"run/sessions.access.time/orphan_2", true},
      {"run/sessions.access.time/not.an.id", true},
      {"run/sessions.access.time/link_1", true},
      {"run/.sessions.Ab12Cd", false},
      {"run/.sessions.Zz99Zz", true},
      {"run/.sessions.short", true},
      {"run/.sessions.Li1kLi", true},
      {"run/.login.seq.Ab12Cd", true},
      {"outside", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Exists(c.rel), c.kept) << c.rel;
  EXPECT_EQ(TempRoot::Read(root_.Path("outside")), "x\n");
}

TEST_F(RewriteLeftoversTest, ARewriteWithoutTheSectionRemovesNothingBeside) {
  RewriteBeside(false);
  for (const char* rel :
       {"run/sessions.access.time/old-b", "run/sessions.access.time/orphan_1", "run/.sessions.Ab12Cd"}) {
    EXPECT_TRUE(Exists(rel)) << rel;
  }
}

}  // namespace
