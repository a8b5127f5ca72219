// The login-records feeder. The file is an array of struct utmp; writers hold a write lock while they
// change a record, so the reader takes a read lock (with a bounded wait) to never see half a record.
// Text fields are fixed-size and need not be NUL-terminated; they are taken as bytes, since they are
// outside input that is stored as data and never used in a path or a query.
#include "utmp_feed.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include "kalo/kalo_sys.h"

namespace kalosync {

namespace {

constexpr int kLockAttempts = 50;  // of 20 ms each

std::string FixedText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The client address of a record: the host the writer recorded, else the binary address.
std::string ClientAddress(const struct utmp& record) {
  std::string host = FixedText(record.ut_host, sizeof(record.ut_host));
  if (!host.empty()) return host;
  const int32_t* words = record.ut_addr_v6;
  if (words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0) return std::string();
  char text[INET6_ADDRSTRLEN] = "";
  const bool v4 = words[1] == 0 && words[2] == 0 && words[3] == 0;
  if (inet_ntop(v4 ? AF_INET : AF_INET6, words, text, sizeof(text)) == nullptr) return std::string();
  return text;
}

// Takes a shared lock on fd. Returns false when a writer keeps it for a whole second.
bool LockShared(int fd) {
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (fcntl(fd, F_SETLK, &lock) == 0) return true;
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) return false;
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

}  // namespace

FeedResult ParseUtmp(const std::string& bytes, const ProcessTable& processes, ClaimedSessions* claimed) {
  if (bytes.size() > kMaxUtmpBytes) {
    return Malformed("login records larger than " + std::to_string(kMaxUtmpBytes) + " bytes");
  }
  if (bytes.size() % sizeof(struct utmp) != 0) {
    return Malformed("login records of " + std::to_string(bytes.size()) +
                     " bytes are no whole number of records");
  }
  FeedResult result;
  const std::string now = LocalTimeText(time(nullptr));
  for (size_t at = 0; at < bytes.size(); at += sizeof(struct utmp)) {
    struct utmp record;
    memcpy(&record, bytes.data() + at, sizeof(record));
    if (record.ut_type != USER_PROCESS || record.ut_pid <= 0) continue;
    ServingProcess serving;
    std::vector<pid_t> chain;
    const bool has_claims = claimed != nullptr && !claimed->pids.empty();
    if (!FindServingProcess(processes, record.ut_pid, &serving, has_claims ? &chain : nullptr)) continue;
    bool claimed_session = false;
    for (pid_t pid : chain) {
      if (claimed->pids.count(pid) == 0) continue;
      claimed->lines.emplace(pid, FixedText(record.ut_line, sizeof(record.ut_line)));
      claimed_session = true;
      break;
    }
    if (claimed_session) continue;
    ConnRow row;
    row.pid = static_cast<unsigned int>(serving.pid);
    row.type = serving.type;
    row.who = FixedText(record.ut_user, sizeof(record.ut_user));
    row.from = ClientAddress(record);
    row.descr = FixedText(record.ut_line, sizeof(record.ut_line));
    row.time = LocalTimeText(static_cast<time_t>(record.ut_tv.tv_sec));
    if (row.time.empty()) row.time = now;
    result.rows.push_back(std::move(row));
  }
  return result;
}

FeedResult ReadUtmp(const std::string& path, const ProcessTable& processes, ClaimedSessions* claimed) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return Absent();
    return Malformed("cannot open " + path + ": " + strerror(errno));
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Malformed(path + " is no regular file");
  }
  if (!LockShared(fd)) {
    close(fd);
    return Malformed("cannot lock " + path);
  }
  // Reading stops just past the limit: enough to tell a file at the limit from a larger one.
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      return Malformed("cannot read " + path + ": " + strerror(err));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > kMaxUtmpBytes) break;
  }
  close(fd);  // also releases the lock
  return ParseUtmp(bytes, processes, claimed);
}

}  // namespace kalosync
