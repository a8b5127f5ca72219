// Where kalo-rootd listens: the socket systemd passes, or one it binds itself only in a folder of
// root's alone and only in place of a stale socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "kalo_test_support.h"

namespace {

// Runs the real service program as a child and checks where it agrees to listen. SocketFolder
// gives each run a fresh folder for the socket and removes it afterwards; its path is empty when
// the folder could not be made, so the tests check that first. One test hands over a socket that
// already listens, asks through it with AskCheck and ends the service with SIGTERM. The other
// prepares a bad folder or a bad path and expects the program to exit with 1 and leave the path as
// it was.
class SocketFolder {
 public:
  SocketFolder() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/kalo-rootd-socket.XXXXXX";
    if (mkdtemp(folder) != nullptr) path_ = folder;
  }
  ~SocketFolder() {
    if (!path_.empty()) kalotest::RemoveTree(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Connects as root, sends a check of a session that does not exist and returns the answer.
std::string AskCheck(int fd) {
  const char request[] = "{\"verb\":\"check\",\"id\":\"none\",\"client\":\"192.0.2.7\"}\n";
  // With MSG_NOSIGNAL a service that has already hung up gives an error here instead of a SIGPIPE
  // that would end the test program.
  if (send(fd, request, strlen(request), MSG_NOSIGNAL) < 0) return "";
  std::string answer;
  char buffer[512];
  // The answer may come in pieces, so the loop reads until the service closes the connection; one
  // that kept it open would block the test here.
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
  return answer;
}

TEST(RootdSocketTest, ServesTheSocketSystemdPasses) {
  kalotest::TempRoot root;
  SocketFolder folder;
  ASSERT_TRUE(root.ok() && !folder.path().empty());
  const std::string path = folder.path() + "/rootd.sock";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  // Listening starts before the service does, so the connect below waits in the queue and the test
  // needs no sign of readiness.
  ASSERT_EQ(listen(listener, 4), 0);
  // The shell's own pid is the service's once it execs.
  const std::string command = "LISTEN_PID=$$ LISTEN_FDS=1 exec " + kalotest::ProgramPath("kalo-rootd") +
                              " --root " + root.path() + " --web-user nobody";
  std::string error;
  // systemd passes its sockets from descriptor 3 upwards, so the one socket counted by LISTEN_FDS
  // must arrive as 3.
  const pid_t pid = kalotest::SpawnProgram({"/bin/sh", "-c", command}, {{"KALO_LOGIN_FAIL_MS", "0"}},
                                           {{listener, 3}}, &error);
  ASSERT_GT(pid, 0) << error;
  // Only the service may hold the listener now. With this copy open, a connect would succeed even
  // if the service had died, and the read would never end.
  close(listener);
  const int client = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(AskCheck(client), "{\"code\":106}\n");
  close(client);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // The service must handle SIGTERM and exit with 0; being killed by the signal fails WIFEXITED.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << "systemd's socket stays for the next start";
}

TEST(RootdSocketTest, BindsOnlyInARootFolderAndOnlyOverAStaleSocket) {
  // Each case has one fault: the first two spoil the folder's mode with nothing at the path, the
  // last two keep a sound 0755 folder and occupy the path.
  static const struct {
    const char* name;
    mode_t folder_mode;
    const char* in_place;  // "file", "link" or "" for nothing
  } kCases[] = {
      {"a folder others may write", 0777, ""},
      {"a folder its group may write", 0770, ""},
      {"a file at the path", 0755, "file"},
      {"a link at the path", 0755, "link"},
  };
  for (const auto& c : kCases) {
    kalotest::TempRoot root;
    SocketFolder folder;
    ASSERT_TRUE(root.ok() && !folder.path().empty());
    ASSERT_EQ(chmod(folder.path().c_str(), c.folder_mode), 0);
    const std::string path = folder.path() + "/rootd.sock";
    const std::string in_place = c.in_place;
    if (in_place == "file") {
      ASSERT_TRUE(root.WriteFile("var/keep", "keep"));
      // rename cannot cross file systems, so the test root and the socket folder must lie on the
      // same one.
      ASSERT_EQ(rename(root.Path("var/keep").c_str(), path.c_str()), 0);
    } else if (in_place == "link") {
      ASSERT_EQ(symlink(root.Path("var").c_str(), path.c_str()), 0);
    }
    const kalotest::RunResult run =
        kalotest::RunProgram({kalotest::ProgramPath("kalo-rootd"), "--root", root.path(), "--socket", path,
                              "--web-user", "nobody"});
    EXPECT_EQ(run.exit_code, 1) << c.name << ": " << run.Describe();
    struct stat st;
    if (!in_place.empty()) {
      // lstat looks at the link itself; stat would follow it to the var folder.
      ASSERT_EQ(lstat(path.c_str(), &st), 0) << c.name;
      EXPECT_FALSE(S_ISSOCK(st.st_mode)) << c.name << ": left in place";
    } else {
      EXPECT_NE(lstat(path.c_str(), &st), 0) << c.name << ": no socket made";
    }
  }
}

}  // namespace
