// Uses clock_gettime, nanosleep, opendir and lstat.
#include "crash_traces.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <time.h>

namespace kalorel {

// Gives crash tests a clock and a pause in microseconds, and finds and checks the temporary files
// a killed writer left. StrayFiles returns bare names, which StraysArePrivate joins to the same
// folder again.
long long NowUs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

void PauseUs(long long us) {
  struct timespec pause = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  // nanosleep stores the time left in pause, so a signal does not shorten the wait.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

std::vector<std::string> StrayFiles(const std::string& folder, const std::string& base) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // An unreadable folder looks the same as one without strays.
  if (dir == nullptr) return names;
  const std::string prefix = "." + base + ".";
  while (const struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  closedir(dir);
  return names;
}

bool StraysArePrivate(const std::string& folder, const std::vector<std::string>& strays, std::string* bad) {
  for (const std::string& name : strays) {
    struct stat st;
    // lstat does not follow links, so a symlink is refused; 0640 & 077 is 040, so group access is
    // too.
    if (lstat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
      *bad = name;
      return false;
    }
  }
  return true;
}

}  // namespace kalorel
