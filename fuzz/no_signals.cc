// pidfd_open fails as a kernel without pidfds would (ENOSYS), so the termination falls back to bare
// pids and goes through its name checks and kill calls; kill then answers as for a process that has
// gone (ESRCH).
#include "no_signals.h"

#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace kalofuzz {

namespace {

std::vector<SignalAttempt>& Attempts() {
  static std::vector<SignalAttempt>* attempts = new std::vector<SignalAttempt>();
  return *attempts;
}

}  // namespace

const std::vector<SignalAttempt>& SignalAttempts() { return Attempts(); }
void ClearSignalAttempts() { Attempts().clear(); }

}  // namespace kalofuzz

extern "C" {

int kill(pid_t pid, int sig) __THROW {
  kalofuzz::Attempts().push_back({pid, sig});
  errno = ESRCH;
  return -1;
}

int pidfd_open(pid_t pid, unsigned int) __THROW {
  kalofuzz::Attempts().push_back({pid, -1});
  errno = ENOSYS;
  return -1;
}

int pidfd_send_signal(int, int, siginfo_t*, unsigned int) __THROW {
  errno = EBADF;
  return -1;
}

unsigned int sleep(unsigned int) { return 0; }

}  // extern "C"
