// Walking /proc: the name and parent of a process come from /proc/<pid>/stat, whose name field is in
// parentheses and may itself hold spaces and parentheses, so the fields after it are found from the
// last closing parenthesis.
#include "process_table.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "kalo/kalo_sys.h"

namespace kalosync {

namespace {

// A chain longer than this is a loop in a fake table or a process tree nobody logs in through.
constexpr int kMaxDepth = 64;

}  // namespace

bool ProcFsProcessTable::Lookup(pid_t pid, std::string* name, pid_t* parent) const {
  if (pid <= 0) return false;
  char path[32];
  snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof(buffer) - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return false;
  buffer[n] = '\0';
  const std::string stat(buffer, static_cast<size_t>(n));
  const size_t open_paren = stat.find('(');
  const size_t close_paren = stat.rfind(')');
  if (open_paren == std::string::npos || close_paren == std::string::npos || close_paren < open_paren) {
    return false;
  }
  // ") S 1234 ...": the state, then the parent.
  int ppid = 0;
  char state = 0;
  if (sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2) return false;
  *name = stat.substr(open_paren + 1, close_paren - open_paren - 1);
  *parent = ppid;
  return true;
}

std::vector<pid_t> ProcFsProcessTable::AllPids() const {
  std::vector<pid_t> pids;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return pids;
  while (struct dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long pid = strtol(entry->d_name, &end, 10);
    if (pid > 0 && *end == '\0') pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  return pids;
}

std::string ProcFsProcessTable::CommandLine(pid_t pid) const {
  if (pid <= 0) return std::string();
  char path[32];
  snprintf(path, sizeof(path), "/proc/%d/cmdline", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char buffer[4096];
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof(buffer));
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return std::string();
  std::string text(buffer, static_cast<size_t>(n));
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

std::string ProcFsProcessTable::Executable(pid_t pid) const {
  if (pid <= 0) return std::string();
  char path[32], target[4096];
  snprintf(path, sizeof(path), "/proc/%d/exe", static_cast<int>(pid));
  const ssize_t n = readlink(path, target, sizeof(target));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(target)) return std::string();
  return std::string(target, static_cast<size_t>(n));
}

bool FindServingProcess(const ProcessTable& table, pid_t pid, ServingProcess* out,
                        std::vector<pid_t>* chain) {
  std::string name;
  pid_t parent = 0;
  if (!table.Lookup(pid, &name, &parent)) return false;
  if (chain != nullptr) chain->clear();
  pid_t current = pid;
  ServingProcess login;
  bool found = false;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    if (chain != nullptr) chain->push_back(current);
    if (!found && name.find("sshd") != std::string::npos) {
      *out = {current, KALO_CONN_SSH};
      found = true;
    } else if (!found && name.find("telnetd") != std::string::npos) {
      *out = {current, KALO_CONN_TELNET};
      found = true;
    } else if (login.pid == 0 && name == "login") {
      login = {current, KALO_CONN_LOGIN};
    }
    // The rest of the chain only matters to a caller that asked for it.
    if (found && chain == nullptr) return true;
    if (parent <= 1 || parent == current) break;
    current = parent;
    if (!table.Lookup(current, &name, &parent)) break;
  }
  if (found) return true;
  if (login.pid == 0) return false;
  *out = login;
  return true;
}

}  // namespace kalosync
