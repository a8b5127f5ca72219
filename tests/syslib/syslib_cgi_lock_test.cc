// The CGI critical section: the context, exclusion, the bounded wait and its cap, and release by a
// holder that dies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "kalo/kalo_sys_admin.h"
#include "temp_root.h"

namespace {

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

class CgiLockTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("KALO_LOCK_TIMEOUT_MS"); }
  TempRoot root_;
};

TEST_F(CgiLockTest, InitGivesTheSessionFileKey) {
  KALO_CGI_CONTEXT context;
  memset(&context, 0xAA, sizeof(context));
  ASSERT_EQ(KaloCgiInit("", &context), 0);
  const int* words = reinterpret_cast<const int*>(&context);
  EXPECT_EQ(words[10], KALO_CGI_SESSION_SECTION_KEY);
  for (int i = 0; i < 15; ++i) {
    if (i != 10) {
      EXPECT_EQ(words[i], 0) << i;
    }
  }
}

TEST_F(CgiLockTest, HandleIsACloseOnExecDescriptorOnItsOwnLockFile) {
  int handle = KaloCgiBeginCriticalSection(7, 0);
  ASSERT_GE(handle, 0);
  EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(root_.Path("run/lock/cgi-7.lock")));
  // Another key is another section.
  int other = KaloCgiBeginCriticalSection(8, 0);
  EXPECT_GE(other, 0);
  EXPECT_EQ(KaloCgiEndCriticalSection(other), 0);
  EXPECT_EQ(KaloCgiEndCriticalSection(handle), 0);
  EXPECT_LT(KaloCgiEndCriticalSection(handle), 0);  // no longer held
  EXPECT_LT(KaloCgiEndCriticalSection(0), 0);       // never a lock: stdin is not closed
  EXPECT_NE(fcntl(0, F_GETFD), -1);
}

TEST_F(CgiLockTest, TheLockFolderAndFilesAreTheOwnersOnly) {
  // Anyone who can open a lock file can flock it and hold every login off.
  int handle = KaloCgiBeginCriticalSection(KALO_CGI_SESSION_SECTION_KEY, 0);
  ASSERT_GE(handle, 0);
  static const struct {
    const char* path;
    mode_t mode;
  } cases[] = {
      {"run", 0700},
      {"run/lock", 0700},
      {"run/lock/cgi-1.lock", 0600},
  };
  for (const auto& c : cases) {
    struct stat st;
    ASSERT_EQ(lstat(root_.Path(c.path).c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
  }
  KaloCgiEndCriticalSection(handle);
}

TEST_F(CgiLockTest, ALinkOrAFifoInPlaceOfTheLockIsRefused) {
  alarm(120);  // an open that waits on the FIFO fails the test instead of hanging it
  std::filesystem::create_directories(root_.Path("run/lock"));
  std::filesystem::create_directories(root_.Path("elsewhere"));
  static const struct {
    const char* label;
    const char* plant;  // what is put in place: "link", "fifo" or "folder link" (of run/lock itself)
  } cases[] = {
      {"lock file is a link", "link"},
      {"lock file is a FIFO", "fifo"},
      {"lock folder is a link", "folder link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string lock = root_.Path("run/lock/cgi-5.lock");
    const std::string plant = c.plant;
    if (plant == "link") {
      std::filesystem::create_symlink(root_.Path("elsewhere/bait"), lock);
    } else if (plant == "fifo") {
      ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
    } else {
      std::filesystem::remove_all(root_.Path("run/lock"));
      std::filesystem::create_directory_symlink(root_.Path("elsewhere"), root_.Path("run/lock"));
    }
    EXPECT_EQ(KaloCgiBeginCriticalSection(5, 0), -1);
    EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_INVALID);
    EXPECT_TRUE(std::filesystem::is_empty(root_.Path("elsewhere")));
    std::filesystem::remove_all(root_.Path("run/lock"));
    std::filesystem::create_directories(root_.Path("run/lock"));
  }
  alarm(0);
}

TEST_F(CgiLockTest, ASecondTakerTimesOutWithinTheBound) {
  int handle = KaloCgiBeginCriticalSection(1, 0);
  ASSERT_GE(handle, 0);
  long long start = NowMs();
  EXPECT_LT(KaloCgiBeginCriticalSection(1, 200), 0);
  long long waited = NowMs() - start;
  EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_TIMEOUT);
  EXPECT_GE(waited, 200);
  EXPECT_LT(waited, 5000);
  // The environment caps a long wait.
  setenv("KALO_LOCK_TIMEOUT_MS", "50", 1);
  start = NowMs();
  EXPECT_LT(KaloCgiBeginCriticalSection(1, 60000), 0);
  EXPECT_LT(NowMs() - start, 5000);
  EXPECT_EQ(KaloCgiEndCriticalSection(handle), 0);
  int again = KaloCgiBeginCriticalSection(1, 0);
  EXPECT_GE(again, 0);
  KaloCgiEndCriticalSection(again);
}

TEST_F(CgiLockTest, AHolderInAnotherProcessExcludesUntilItDies) {
  int taken[2], release[2];
  ASSERT_EQ(pipe(taken), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(taken[0]);
    close(release[1]);  // else the read below never sees the parent's close
    char ok = KaloCgiBeginCriticalSection(1, 0) >= 0 ? 'y' : 'n';
    (void)!write(taken[1], &ok, 1);
    char c;
    (void)!read(release[0], &c, 1);  // holds until the parent closes the pipe
    _exit(0);                        // without ending the section
  }
  close(taken[1]);
  close(release[0]);
  char ok = 0;
  ASSERT_EQ(read(taken[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  EXPECT_LT(KaloCgiBeginCriticalSection(1, 50), 0);
  close(release[1]);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  int handle = KaloCgiBeginCriticalSection(1, 0);
  EXPECT_GE(handle, 0);
  KaloCgiEndCriticalSection(handle);
  close(taken[0]);
}

}  // namespace
