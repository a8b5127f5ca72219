// The CGI critical section: an exclusive flock on run/lock/cgi-<key>.lock under the root, a lock file of
// its own that is never renamed or removed (locking the session file itself would not survive its
// replacement by rename). The folder is made 0700 and the lock file 0600 (0640 in a setgid folder its group
// may read, for the web server's group, which may read the session file): anyone who can open a lock
// file can flock it, and so hold every login off. The file is opened read-only, which is all flock
// needs, so a reader that may not write the root takes the section too. Uses open of the folder
// (O_DIRECTORY|O_NOFOLLOW) and openat of the file (O_CREAT|O_EXCL or none, O_NOFOLLOW|O_NONBLOCK|
// O_CLOEXEC: neither a link nor a FIFO is used, and a program the holder starts does not inherit the
// lock), fchmod of a new one, fstat, flock with LOCK_NB polled with short
// nanosleeps up to the timeout (flock has no timed wait), clock_gettime for the moment a section was
// taken, and close. The kernel drops the lock when its holder dies. KALO_LOCK_TIMEOUT_MS, when set,
// caps every wait. Handles are descriptors this file opened; any other number is refused rather than
// closed.
#include "cgi_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "err.h"
#include "file_io.h"
#include "root.h"

static_assert(sizeof(KALO_CGI_CONTEXT) == 60, "the CGI context is 60 bytes");
static_assert(offsetof(KALO_CGI_CONTEXT, critical_section_key) == 40, "the key is the eleventh word");

namespace {

// The key of the section that guards the session file; every program that touches the file takes it.
constexpr int kSessionFileSectionKey = KALO_CGI_SESSION_SECTION_KEY;

struct HeldSection {
  int key;
  struct timespec taken;  // CLOCK_REALTIME_COARSE, the clock of file times
};

std::mutex held_mutex;
std::map<int, HeldSection>& HeldHandles() {
  // Never destroyed: handles may outlive static teardown.
  static std::map<int, HeldSection>* held = new std::map<int, HeldSection>();
  return *held;
}

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int EffectiveTimeout(int timeout_ms) {
  long long timeout = timeout_ms < 0 ? 0 : timeout_ms;
  const char* cap = getenv("KALO_LOCK_TIMEOUT_MS");
  if (cap != nullptr && cap[0] != '\0') {
    char* end;
    errno = 0;
    long long value = strtoll(cap, &end, 10);
    if (errno == 0 && *end == '\0' && value >= 0 && value < timeout) timeout = value;
  }
  return static_cast<int>(timeout);
}

void SleepMs(long long ms) {
  struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int TakeSection(int key, int timeout_ms) {
  std::string dir = kalosys::RootPath("run/lock");
  if (kalosys::MakeDirs(dir, 0700) != 0) return -1;
  int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return KALO_FAIL(errno == ELOOP || errno == ENOTDIR ? ORVEX_ERR_INVALID : ORVEX_ERR_IO);
  char name[40];
  snprintf(name, sizeof(name), "cgi-%d.lock", key);
  int fd = kalosys::OpenOrCreateStateFile(dir_fd, name, O_RDONLY);
  int open_err = errno;
  close(dir_fd);
  if (fd < 0) {
    return open_err == ELOOP || open_err == EINVAL ? KALO_FAIL(ORVEX_ERR_INVALID) : KALO_FAIL_ERRNO(open_err);
  }
  long long deadline = NowMs() + EffectiveTimeout(timeout_ms);
  long long pause_ms = 1;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      int err = errno;
      close(fd);
      return KALO_FAIL_ERRNO(err);
    }
    long long left = deadline - NowMs();
    if (left <= 0) {
      close(fd);
      return KALO_FAIL(ORVEX_ERR_TIMEOUT);
    }
    SleepMs(pause_ms < left ? pause_ms : left);
    if (pause_ms < 10) pause_ms *= 2;
  }
  try {
    std::lock_guard<std::mutex> lock(held_mutex);
    HeldSection held = {key, {}};
    clock_gettime(CLOCK_REALTIME_COARSE, &held.taken);
    HeldHandles()[fd] = held;
  } catch (const std::bad_alloc&) {
    close(fd);  // not leaked with the lock held
    return KALO_FAIL(ORVEX_ERR_NOMEM);
  }
  return fd;
}

}  // namespace

namespace kalosys {

bool SessionSectionTakenAt(struct timespec* taken) {
  std::lock_guard<std::mutex> lock(held_mutex);
  for (const auto& held : HeldHandles()) {
    if (held.second.key == kSessionFileSectionKey) {
      *taken = held.second.taken;
      return true;
    }
  }
  return false;
}

}  // namespace kalosys

extern "C" int KaloCgiInit(const char* name, KALO_CGI_CONTEXT* context) {
  if (name == nullptr || context == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  memset(context, 0, sizeof(*context));
  // Every program shares the one section of the session file, whatever its name.
  context->critical_section_key = kSessionFileSectionKey;
  return 0;
}

extern "C" int KaloCgiBeginCriticalSection(int key, int timeout_ms) {
  return kalosys::NoThrow([&] { return TakeSection(key, timeout_ms); });
}

extern "C" int KaloCgiEndCriticalSection(int handle) {
  {
    std::lock_guard<std::mutex> lock(held_mutex);
    if (HeldHandles().erase(handle) == 0) return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  // Closing the last descriptor of the open file releases the lock; unlock first anyway, in case a
  // forked child still holds a copy of the descriptor.
  flock(handle, LOCK_UN);
  if (close(handle) != 0 && errno != EINTR) return KALO_FAIL_ERRNO(errno);
  return 0;
}
