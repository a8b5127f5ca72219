// A kalo-fake-server child for tests that end real processes. It is reaped by a thread of its own as
// soon as it ends, so a process that a test's subject killed does not linger as a zombie that still
// answers kill(pid, 0); and it is signalled only while it is known not to have been reaped, so its
// pid can never have passed to another process.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kalotest {

struct FakeServerOptions {
  std::string name;              // process name, at most 15 bytes
  std::string cmdline;           // words of the command line; empty for the program's own
  bool ignore_term = false;      // ignore SIGTERM
  unsigned int lifetime = 120;   // seconds after which it exits by itself, so no test leaves it behind
  bool ready_on_stdout = false;  // wait for readiness on its standard output instead of --ready-fd
  unsigned int uid = 0;          // not 0: it runs as this uid and gid (setpriv, the same pid); needs root
};

class FakeServer {
 public:
  // Starts the server and waits until it has reported ready. Returns null with the reason in *error.
  static std::unique_ptr<FakeServer> Start(const FakeServerOptions& options, std::string* error);
  // Kills the server if it still runs and waits for its reaper.
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  pid_t pid() const { return pid_; }
  // Sends sig unless the server has already ended. Returns true when it was sent.
  bool Signal(int sig);
  // Waits at most timeout_seconds for the server to end; on true, *status is its wait status.
  bool WaitForExit(int timeout_seconds, int* status);
  bool HasExited();

 private:
  explicit FakeServer(pid_t pid);
  void Reap();

  const pid_t pid_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool exited_ = false;
  int status_ = 0;
  std::thread reaper_;
};

}  // namespace kalotest
