// A test double of the process calls the module makes (kill, sleep, pidfd_open, pidfd_send_signal, and
// poll on pidfds with the monotonic clock it is timed by): linked into the unit tests in place of the C
// library's, they answer from a table of fake processes that a test fills and record every signal, so
// no unit test signals or waits for real. A wait in poll passes fake time instead of real time.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fake {

struct Process {
  bool ignores_term = false;  // SIGTERM leaves it running; SIGKILL always ends it
  int exits_after_ms = -1;    // 1 or more: it ends by itself once poll has waited that many ms
  int generation = 0;         // raised when its PID goes to another process
  bool alive = true;
};

// One signal that reached kill or pidfd_send_signal (0 is the existence probe).
struct SentSignal {
  int pid;  // the PID as passed to kill, or the PID that the pidfd was opened for
  int signal;
  bool by_pidfd;
  bool delivered;  // it reached a live process of the right generation
};

struct ProcessTable {
  std::map<int, Process> processes;  // by PID; a missing PID is no process
  int pidfd_open_errno = 0;          // not 0: pidfd_open fails with it (e.g. ENOSYS)
  // Called right after pidfd_open took hold of a PID, e.g. to let the process go and give its PID to
  // another one before the module reads its name.
  std::function<void(int pid)> after_pidfd_open;
  // Called each time poll's fake time has moved on, with the ms waited in poll so far.
  std::function<void(int waited_ms)> on_wait;

  std::vector<SentSignal> signals;
  std::vector<int> pidfd_opens;  // PIDs passed to pidfd_open
  int sleeps = 0;                // calls of sleep, which the module no longer makes
  int waited_ms = 0;             // fake time passed in poll, in steps of at most 10 ms

  // Signals other than the probe, as "pid:signal" texts in the order sent, delivered or not.
  std::vector<std::string> Sent() const;
  // True when some signal was passed for a PID of 0 or less (a process group or every process).
  bool SignalledGroupOrAll() const;
};

ProcessTable& Processes();
void ResetProcesses();

// The process at pid ends and its PID goes to a new, live process.
void ReusePid(int pid);

// The pidfds of the fake that the code under test has not closed yet.
int OpenPidfds();

}  // namespace fake
