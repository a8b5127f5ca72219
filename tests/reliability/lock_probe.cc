// Uses opendir on run/lock and on /proc/<pid>/fd, readlink of each descriptor, and flock with LOCK_NB.
#include "lock_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <vector>

namespace kalorel {

namespace {

// Answers questions about lock files from the file system and /proc alone, keeping no state
// between calls. Entries lists a folder for the other functions and gives an empty list when it
// cannot be opened, so a lock folder that does not exist counts as free and a process that has
// ended counts as holding nothing open. ProcessesWithLockFileOpen applies HasLockFileOpen to each
// numeric name in /proc.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::string LockFolder(const std::string& root) { return root + "/run/lock/"; }

}  // namespace

bool SectionLocksFree(const std::string& root, std::string* busy) {
  busy->clear();
  for (const std::string& name : Entries(LockFolder(root))) {
    const std::string path = LockFolder(root) + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const bool taken = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // The lock belongs to this open file, so closing it also releases a lock just taken.
    close(fd);
    if (!taken) {
      *busy = path;
      return false;
    }
  }
  return true;
}

bool HasLockFileOpen(pid_t pid, const std::string& root) {
  const std::string fd_folder = "/proc/" + std::to_string(pid) + "/fd/";
  // The prefix ends in a slash, so run/lock2/x does not match. The links in /proc hold absolute,
  // resolved paths, so root must be spelled that way.
  const std::string prefix = LockFolder(root);
  for (const std::string& fd : Entries(fd_folder)) {
    char target[4096];
    const ssize_t length = readlink((fd_folder + fd).c_str(), target, sizeof(target) - 1);
    if (length <= 0) continue;
    if (std::string(target, static_cast<size_t>(length)).compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

int ProcessesWithLockFileOpen(const std::string& root, pid_t except) {
  int count = 0;
  for (const std::string& name : Entries("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(atol(name.c_str()));
    if (pid != except && HasLockFileOpen(pid, root)) ++count;
  }
  return count;
}

}  // namespace kalorel
