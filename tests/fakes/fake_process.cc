// The process calls answered from fake::Processes(). A fake pidfd is a real descriptor (a memfd, so
// the code under test may close it as it closes any pidfd) that names one generation of a PID; a
// signal through it reaches only that generation, and poll reports it readable once that generation
// has ended. The monotonic clock runs ahead by the fake time poll has waited, so a deadline the code
// under test reads from it passes without any real wait.
#include "fake_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
// glibc 2.36 declares the pidfd calls without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>

namespace fake {
namespace {

struct FakePidfd {
  int pid;
  int generation;
  ino_t inode;
};

std::map<int, FakePidfd>& Pidfds() {
  static std::map<int, FakePidfd> pidfds;
  return pidfds;
}

bool StillOpen(int fd, const FakePidfd& pidfd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_ino == pidfd.inode;
}

// Delivers signal to the process at pid when it is alive and of the given generation (-1: any).
bool Deliver(int pid, int generation, int signal) {
  auto it = Processes().processes.find(pid);
  if (it == Processes().processes.end()) return false;
  Process& process = it->second;
  if (!process.alive || (generation >= 0 && process.generation != generation)) return false;
  if (signal == SIGKILL || (signal == SIGTERM && !process.ignores_term)) process.alive = false;
  return true;
}

constexpr int kWaitStepMs = 10;

// The fake time poll has waited since the test binary started; never reset, so the clock never goes back.
int64_t& ClockAheadMs() {
  static int64_t ahead = 0;
  return ahead;
}

// Whether the process generation a fake pidfd names has ended.
bool PidfdReadable(const FakePidfd& pidfd) {
  auto it = Processes().processes.find(pidfd.pid);
  return it == Processes().processes.end() || !it->second.alive || it->second.generation != pidfd.generation;
}

void PassTime(int ms) {
  ClockAheadMs() += ms;
  ProcessTable& table = Processes();
  table.waited_ms += ms;
  for (auto& [pid, process] : table.processes) {
    if (process.alive && process.exits_after_ms > 0 && table.waited_ms >= process.exits_after_ms) {
      process.alive = false;
    }
  }
  if (table.on_wait) table.on_wait(table.waited_ms);
}

}  // namespace

ProcessTable& Processes() {
  static ProcessTable table;
  return table;
}

void ResetProcesses() {
  for (const auto& [fd, pidfd] : Pidfds()) {
    if (StillOpen(fd, pidfd)) close(fd);
  }
  Pidfds().clear();
  Processes() = ProcessTable();
}

void ReusePid(int pid) {
  Process fresh;
  auto it = Processes().processes.find(pid);
  if (it != Processes().processes.end()) fresh.generation = it->second.generation + 1;
  Processes().processes[pid] = fresh;
}

int OpenPidfds() {
  int open = 0;
  for (const auto& [fd, pidfd] : Pidfds()) open += StillOpen(fd, pidfd) ? 1 : 0;
  return open;
}

std::vector<std::string> ProcessTable::Sent() const {
  std::vector<std::string> sent;
  for (const SentSignal& s : signals) {
    if (s.signal != 0) sent.push_back(std::to_string(s.pid) + ":" + std::to_string(s.signal));
  }
  return sent;
}

bool ProcessTable::SignalledGroupOrAll() const {
  for (const SentSignal& s : signals) {
    if (s.pid <= 0) return true;
  }
  return false;
}

}  // namespace fake

using fake::Processes;

extern "C" {

int kill(pid_t pid, int sig) __THROW {
  const bool delivered = pid > 0 && fake::Deliver(pid, -1, sig);
  Processes().signals.push_back({pid, sig, false, delivered});
  if (delivered) return 0;
  errno = ESRCH;
  return -1;
}

unsigned int sleep(unsigned int) {
  ++Processes().sleeps;
  return 0;
}

int pidfd_open(pid_t pid, unsigned int) __THROW {
  Processes().pidfd_opens.push_back(pid);
  if (Processes().pidfd_open_errno != 0) {
    errno = Processes().pidfd_open_errno;
    return -1;
  }
  auto it = Processes().processes.find(pid);
  if (pid <= 0) {
    errno = EINVAL;
    return -1;
  }
  if (it == Processes().processes.end() || !it->second.alive) {
    errno = ESRCH;
    return -1;
  }
  const int fd = memfd_create("fake-pidfd", MFD_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  fstat(fd, &st);
  fake::Pidfds()[fd] = {pid, it->second.generation, st.st_ino};
  if (Processes().after_pidfd_open) Processes().after_pidfd_open(pid);
  return fd;
}

int clock_gettime(clockid_t clock, struct timespec* ts) __THROW {
  if (syscall(SYS_clock_gettime, clock, ts) != 0) return -1;
  if (clock == CLOCK_MONOTONIC) {
    const int64_t ns = ts->tv_nsec + (fake::ClockAheadMs() % 1000) * 1000000;
    ts->tv_sec += static_cast<time_t>(fake::ClockAheadMs() / 1000 + ns / 1000000000);
    ts->tv_nsec = ns % 1000000000;
  }
  return 0;
}

// Descriptors that are no fake pidfds go to the real poll; a wait on fake pidfds passes fake time in
// small steps until one is readable or the timeout has passed.
int poll(struct pollfd* fds, nfds_t count, int timeout) {
  for (nfds_t i = 0; i < count; ++i) {
    auto it = fake::Pidfds().find(fds[i].fd);
    if (it == fake::Pidfds().end() || !fake::StillOpen(fds[i].fd, it->second)) {
      if (timeout < 0) return static_cast<int>(syscall(SYS_ppoll, fds, count, nullptr, nullptr, 0));
      const timespec limit = {timeout / 1000, (timeout % 1000) * 1000000L};
      return static_cast<int>(syscall(SYS_ppoll, fds, count, &limit, nullptr, 0));
    }
  }
  // A fake wait without end would never return: a test's processes must end or the timeout come.
  const int limit = timeout < 0 ? 60000 : timeout;
  for (int waited = 0;;) {
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
      fds[i].revents = fake::PidfdReadable(fake::Pidfds()[fds[i].fd]) ? POLLIN : 0;
      ready += fds[i].revents != 0 ? 1 : 0;
    }
    if (ready > 0 || waited >= limit) return ready;
    const int step = std::min(fake::kWaitStepMs, limit - waited);
    fake::PassTime(step);
    waited += step;
  }
}

int pidfd_send_signal(int pidfd, int sig, siginfo_t*, unsigned int) __THROW {
  auto it = fake::Pidfds().find(pidfd);
  if (it == fake::Pidfds().end() || !fake::StillOpen(pidfd, it->second)) {
    errno = EBADF;
    return -1;
  }
  const bool delivered = fake::Deliver(it->second.pid, it->second.generation, sig);
  Processes().signals.push_back({it->second.pid, sig, true, delivered});
  if (delivered) return 0;
  errno = ESRCH;
  return -1;
}

}  // extern "C"
