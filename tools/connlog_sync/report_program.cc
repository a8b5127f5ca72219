// posix_spawn with the signal mask and the dispositions of SIGPIPE, SIGINT and SIGTERM reset, since the
// watcher blocks the two it waits for and the child must not inherit that. The output is drained with
// poll against a monotonic deadline; a child that is killed is always reaped.
#include "report_program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tool_common.h"

extern char** environ;

namespace kalosync {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Reaps pid, killing it first if it has not ended by deadline (a program may close its output and
// still go on). Returns its exit code, -1 when a signal ended it.
int ReapChild(pid_t pid, long long deadline) {
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, deadline > 0 ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (done == 0) {
      if (kalotools::MonotonicMs() >= deadline) {
        kill(pid, SIGKILL);  // our own child, not yet reaped, so the pid is still its
        deadline = 0;
        continue;
      }
      struct timespec pause = {0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard output on write_fd, the other two on /dev/null, signals as a fresh program has them.
  bool Prepare(int write_fd, int read_fd) {
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    return posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, write_fd, 1) == 0 &&
           posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawn_file_actions_addclose(&actions_, read_fd) == 0 &&
           posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
           posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

std::string FindProgram(const std::string& program) {
  if (program.empty()) return std::string();
  if (program.find('/') != std::string::npos) return IsExecutableFile(program) ? program : std::string();
  const char* path = getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty or relative entry would run whatever lies in the current folder, as root.
    if (!dir.empty() && dir[0] == '/' && IsExecutableFile(dir + "/" + program)) return dir + "/" + program;
    if (end == std::string::npos) return std::string();
    start = end + 1;
  }
}

namespace {

// Reads the program's output from fd into result->out until its end (true), or false with
// result->error when it is late past deadline, writes more than max_bytes or cannot be read.
bool ReadToEnd(int fd, const std::string& path, size_t max_bytes, int timeout_ms, long long deadline,
               ProgramOutput* result) {
  char buffer[65536];
  for (;;) {
    const long long left = deadline - kalotools::MonotonicMs();
    if (left <= 0) {
      result->error = path + " gave no complete report within " + std::to_string(timeout_ms) + " ms";
      return false;
    }
    struct pollfd poll_fd = {fd, POLLIN, 0};
    const int ready = poll(&poll_fd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      result->error = std::string("poll: ") + strerror(errno);
      return false;
    }
    if (ready == 0) continue;
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      result->error = std::string("read: ") + strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (result->out.size() + static_cast<size_t>(n) > max_bytes) {
      result->error = path + " wrote more than " + std::to_string(max_bytes) + " bytes";
      return false;
    }
    result->out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

ProgramOutput RunReportProgram(const std::string& path, const std::vector<std::string>& args,
                               size_t max_bytes, int timeout_ms) {
  ProgramOutput result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.error = std::string("pipe: ") + strerror(errno);
    return result;
  }
  SpawnSetup setup;
  if (!setup.Prepare(pipe_fds[1], pipe_fds[0])) {
    close(pipe_fds[0]), close(pipe_fds[1]);
    result.error = "cannot prepare to run " + path;
    return result;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    result.status = spawned == ENOENT ? ProgramOutput::kNotFound : ProgramOutput::kFailed;
    result.error = "cannot run " + path + ": " + strerror(spawned);
    return result;
  }

  const int fd = pipe_fds[0];
  const long long deadline = kalotools::MonotonicMs() + timeout_ms;
  const bool whole = ReadToEnd(fd, path, max_bytes, timeout_ms, deadline, &result);
  close(fd);
  if (whole) {
    result.status = ProgramOutput::kDone;
    result.exit_code = ReapChild(pid, deadline);
    return result;
  }
  ReapChild(pid, kalotools::MonotonicMs());
  result.out.clear();
  return result;
}

}  // namespace kalosync
