#include "idle_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace kalotest {

IdleTerminal::IdleTerminal(long long seconds_idle) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  const char* name = ptsname(master_);
  if (name == nullptr) return;
  tty_ = std::string(name).substr(5);
  // Only the access time moves: it is the last input, which the sources read.
  const struct timespec times[2] = {{static_cast<time_t>(time(nullptr) - seconds_idle), 0}, {0, UTIME_OMIT}};
  ok_ = utimensat(AT_FDCWD, ("/dev/" + tty_).c_str(), times, 0) == 0;
}

IdleTerminal::~IdleTerminal() {
  if (master_ >= 0) close(master_);
}

}  // namespace kalotest
