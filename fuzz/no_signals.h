// The process calls of a handler fuzzer: linked in place of the C library's kill, pidfd_open,
// pidfd_send_signal and sleep, they never reach the kernel, so no pid that an input names can signal
// a process, and the waits of a termination return at once. Every pid the code tried to hold or
// signal is recorded for the harness to check.
#pragma once

#include <vector>

namespace kalofuzz {

struct SignalAttempt {
  int pid;
  int signal;  // -1 for a pidfd_open, 0 for the existence probe
};

// What the code under test tried since the last ClearSignalAttempts.
const std::vector<SignalAttempt>& SignalAttempts();
void ClearSignalAttempts();

}  // namespace kalofuzz
