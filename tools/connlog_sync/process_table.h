// The processes a login record leads to: a login record names the session's own process, and the
// process that serves the connection (the one a kick must signal and whose name the kick checks) is
// the nearest sshd or telnetd among it and its ancestors, or else the nearest console login. A record
// whose chain reaches none of them was written by a terminal multiplexer or emulator, not a login.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kalosync {

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Stores the process name (as /proc/<pid>/status gives it) and the parent's pid. Returns false when
  // there is no such process.
  virtual bool Lookup(pid_t pid, std::string* name, pid_t* parent) const = 0;
  // Every process's pid, for finding a session's children; empty when the table cannot list them.
  virtual std::vector<pid_t> AllPids() const { return {}; }
  // The command line with its NUL separators as spaces; empty when there is no such process.
  virtual std::string CommandLine(pid_t) const { return std::string(); }
  // The path of the process's executable as /proc/<pid>/exe gives it; empty when it cannot be read.
  virtual std::string Executable(pid_t) const { return std::string(); }
};

// The machine's processes, read from /proc/<pid>/stat.
class ProcFsProcessTable : public ProcessTable {
 public:
  bool Lookup(pid_t pid, std::string* name, pid_t* parent) const override;
  std::vector<pid_t> AllPids() const override;
  std::string CommandLine(pid_t pid) const override;
  std::string Executable(pid_t pid) const override;
};

struct ServingProcess {
  pid_t pid = 0;
  int type = 0;  // KALO_CONN_SSH, KALO_CONN_TELNET, or KALO_CONN_LOGIN for a local login
};

// Finds the process that serves the session whose own process is pid: the nearest of pid and its
// ancestors whose name contains "sshd" (SSH) or "telnetd" (TELNET); with none, the nearest named
// "login" (a console login). Returns false when pid does not exist, so a stale record is not taken for
// a live login, and when no login service is among them. *chain, when given, gets pid and every
// ancestor looked at.
bool FindServingProcess(const ProcessTable& table, pid_t pid, ServingProcess* out,
                        std::vector<pid_t>* chain = nullptr);

}  // namespace kalosync
