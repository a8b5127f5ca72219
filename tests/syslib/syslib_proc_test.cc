// Command-line tests on real processes: a child started here with arguments of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kalo/kalo_sys.h"

namespace {

// A shell that waits on its standard input, with arguments like a server that rewrote its title.
class WaitingChild {
 public:
  WaitingChild() {
    int in[2], exec_done[2];
    if (pipe(in) != 0 || pipe2(exec_done, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      close(in[1]);
      close(exec_done[0]);
      execl("/bin/sh", "sh", "-c", "read line", "sshd: alice", "internal-sftp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(exec_done[1]);
    stdin_ = in[1];
    char c;
    // The close-on-exec end closes when the child's exec succeeds: its command line is then the shell's.
    while (read(exec_done[0], &c, 1) > 0) {
    }
    close(exec_done[0]);
  }
  ~WaitingChild() {
    if (stdin_ >= 0) close(stdin_);  // the shell's read ends and it exits
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

TEST(ProcTest, ArgumentsAreReadWithBlanksBetweenThem) {
  WaitingChild child;
  ASSERT_GT(child.pid(), 0);
  static const struct {
    const char* text;
    int result;
  } cases[] = {
      {"internal-sftp", 1},   {"sshd: alice", 1}, {"alice internal-sftp", 1},  // across two arguments
      {"sh -c read line", 1}, {"sftpd", 0},       {"Internal-sftp", 0},        // case counts
  };
  for (const auto& c : cases) EXPECT_EQ(ORVEXProcCmdlineHasStr(child.pid(), 0, c.text), c.result) << c.text;
}

TEST(ProcTest, NoProcessIsNoAnswer) {
  pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  EXPECT_LT(ORVEXProcCmdlineHasStr(gone, 0, "x"), 0);
  EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_IO);
  EXPECT_LT(ORVEXProcCmdlineHasStr(0, 0, "x"), 0);
  EXPECT_LT(ORVEXProcCmdlineHasStr(-1, 0, "x"), 0);
  EXPECT_LT(ORVEXProcCmdlineHasStr(getpid(), 1, "x"), 0);
}

}  // namespace
