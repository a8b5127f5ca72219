// Starting, watching and stopping fake server processes.
#include "fake_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "programs.h"
#include "spawn.h"

namespace kalotest {

namespace {

// The child's number of the readiness pipe.
constexpr int kReadyFd = 3;
// Given afresh to each poll, so it bounds the wait for the next byte and not for the whole line.
constexpr int kReadyTimeoutMs = 30000;

// Reads up to the first line feed. Returns false on end of input, error or timeout.
bool ReadLine(int fd, std::string* line) {
  char c;
  for (;;) {
    struct pollfd pfd = {fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, kReadyTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // One byte at a time, so nothing behind the line feed is taken from the pipe.
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    *line += c;
  }
}

}  // namespace

// The thread starts in the body, when the mutex, the condition and the flags it uses have all been
// constructed.
FakeServer::FakeServer(pid_t pid) : pid_(pid) { reaper_ = std::thread(&FakeServer::Reap, this); }

FakeServer::~FakeServer() {
  Signal(SIGKILL);
  // Reap uses the members, so it must end before they go; destroying a thread still joinable would
  // also end the program.
  reaper_.join();
}

void FakeServer::Reap() {
  // Wait without reaping first, so that exited_ is set while the pid still belongs to the zombie.
  siginfo_t info;
  while (waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  // The wait above runs without the lock, so Signal stays usable. From here the reap and exited_
  // change together: Signal sees either a pid still held by the child or its zombie, or exited_
  // set.
  std::lock_guard<std::mutex> lock(mutex_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exited_ = true;
  status_ = status;
  ended_.notify_all();
}

bool FakeServer::Signal(int sig) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (exited_) return false;
  // Sent under the lock, which holds back the reap. A child that has just ended but is not yet
  // reaped still counts as signalled.
  return kill(pid_, sig) == 0;
}

bool FakeServer::WaitForExit(int timeout_seconds, int* status) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers a server that ended before the call as well as spurious wake-ups; on a
  // timeout *status is left untouched.
  if (!ended_.wait_for(lock, std::chrono::seconds(timeout_seconds), [this] { return exited_; })) return false;
  *status = status_;
  return true;
}

bool FakeServer::HasExited() {
  std::lock_guard<std::mutex> lock(mutex_);
  return exited_;
}

std::unique_ptr<FakeServer> FakeServer::Start(const FakeServerOptions& options, std::string* error) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return nullptr;
  }
  std::vector<std::string> argv = {ProgramPath("kalo-fake-server"), "--name", options.name, "--lifetime",
                                   std::to_string(options.lifetime)};
  if (options.uid != 0) {
    const std::string id = std::to_string(options.uid);
    // setpriv replaces itself with the program, so the pid stays the one spawned, which the
    // readiness check below compares.
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
  }
  if (options.ignore_term) argv.push_back("--ignore-term");
  if (!options.cmdline.empty()) {
    argv.push_back("--cmdline");
    argv.push_back(options.cmdline);
  }
  std::vector<FdMapping> fds;
  if (options.ready_on_stdout) {
    fds.push_back({ready[1], STDOUT_FILENO});
  } else {
    fds.push_back({ready[1], kReadyFd});
    argv.push_back("--ready-fd");
    argv.push_back(std::to_string(kReadyFd));
  }
  const pid_t pid = SpawnProgram(argv, {}, fds, error);
  // With this copy open, a child that died early would give no end of input, and ReadLine would
  // wait out its timeout.
  close(ready[1]);
  if (pid < 0) {
    close(ready[0]);
    return nullptr;
  }
  // Owned before readiness is known, so that each failing return below kills and reaps the child
  // through the destructor.
  std::unique_ptr<FakeServer> server(new FakeServer(pid));
  std::string line;
  const bool got_line = ReadLine(ready[0], &line);
  close(ready[0]);
  // A child spawned as pid 4321 must report the line "4321"; anything else means that signals
  // would go to a different process than the server.
  if (!got_line || line != std::to_string(pid)) {
    *error = got_line ? "fake server reported pid '" + line + "', expected " + std::to_string(pid)
                      : "fake server did not report ready";
    return nullptr;
  }
  return server;
}

}  // namespace kalotest
