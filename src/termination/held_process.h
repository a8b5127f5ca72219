// One server process held from before its name is read until it is signalled. Where the kernel has
// pidfds the hold is a pidfd, so a signal can only reach the process that was held, even if its PID
// has been given to another process in between; elsewhere the hold is the bare PID.
#pragma once

#include <sys/types.h>

class HeldProcess {
 public:
  // Takes hold of process pid. A pid of 0 or one above the largest positive PID holds nothing: such a
  // value handed to kill would name a process group or, as -1, every process.
  explicit HeldProcess(unsigned int pid);
  ~HeldProcess();
  HeldProcess(HeldProcess&& other) noexcept;
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;
  HeldProcess& operator=(HeldProcess&&) = delete;

  // False when nothing is held: no valid PID, or the process had already gone when the hold was taken.
  bool held() const { return pid_ > 0; }
  // The held PID, for reading the process's files; 0 when nothing is held.
  pid_t pid() const { return pid_; }

  // Sends signal (0 probes) to the held process. 0 on success, -1 when it has gone or cannot be
  // signalled.
  int Signal(int signal) const;

  // The pidfd, which poll(2) reports readable once the process has ended (a zombie included); -1 when
  // the hold is the bare PID.
  int pidfd() const { return pidfd_; }

 private:
  pid_t pid_ = 0;
  int pidfd_ = -1;
};
