// Holding a process by pidfd (pidfd_open, pidfd_send_signal), with kill on the bare PID where the
// kernel has no pidfds.
#include "termination/held_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
// glibc 2.36 declares the pidfd calls without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <climits>

HeldProcess::HeldProcess(unsigned int pid) {
  if (pid == 0 || pid > static_cast<unsigned int>(INT_MAX)) return;
  const int pidfd = pidfd_open(static_cast<pid_t>(pid), 0);
  if (pidfd >= 0) {
    pid_ = static_cast<pid_t>(pid);
    pidfd_ = pidfd;
    return;
  }
  // ESRCH: the process is already gone. Any other failure (no pidfds in this kernel, no descriptor
  // left) falls back to the PID, as before pidfds existed.
  if (errno == ESRCH) return;
  pid_ = static_cast<pid_t>(pid);
}

HeldProcess::~HeldProcess() {
  if (pidfd_ >= 0) close(pidfd_);
}

HeldProcess::HeldProcess(HeldProcess&& other) noexcept : pid_(other.pid_), pidfd_(other.pidfd_) {
  other.pid_ = 0;
  other.pidfd_ = -1;
}

int HeldProcess::Signal(int signal) const {
  if (pid_ <= 0) {
    errno = ESRCH;
    return -1;
  }
  if (pidfd_ >= 0) return pidfd_send_signal(pidfd_, signal, nullptr, 0) == 0 ? 0 : -1;
  return kill(pid_, signal) == 0 ? 0 : -1;
}
