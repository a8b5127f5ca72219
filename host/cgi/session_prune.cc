// SessionStore::RemoveIdle, RemoveOfUsers and IdsOfUsers: one read of the session file, an lstat per session,
// and at most one rewrite (mkostemp in the file's folder, write, fsync, rename over the file), so a file of a
// hundred thousand stale lines costs one pass rather than one rewrite per line. The session file is opened
// with O_NOFOLLOW; the folder is read with opendir/readdir for files that no line names.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/cgi/random_text.h"
#include "host/cgi/session_store.h"
#include "host/host_log.h"
#include "kalo/cgi_section.h"
#include "kalo/kalo_history.h"
#include "kalo/kalo_sys.h"
#include "kalo/state_file.h"

namespace kalocgi {

namespace {

// The session file's bound, as the library reads it: past it the file is refused, not read.
constexpr size_t kMaxSessionFileSize = 64u << 20;

// Reads the whole file; false with errno set when it cannot be read. A link, a FIFO or a device is
// refused (EINVAL) without waiting: O_NONBLOCK keeps a FIFO's open from blocking.
bool ReadWhole(const std::string& path, std::string* text) {
  struct stat st;
  const int fd = kalo::OpenStateFile(AT_FDCWD, path.c_str(), O_RDONLY, 0, &st);
  if (fd < 0) {
    if (errno == EISDIR) errno = EINVAL;
    return false;
  }
  if (static_cast<size_t>(st.st_size) > kMaxSessionFileSize) {
    close(fd);
    errno = EINVAL;
    return false;
  }
  text->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
    if (text->size() > kMaxSessionFileSize) {
      close(fd);
      errno = EINVAL;
      return false;
    }
  }
  close(fd);
  return true;
}

// The id of a session line ("id":{...}), or "" for a line that is no such member.
std::string LineId(const std::string& line) {
  if (line.size() < 2 || line[0] != '"') return std::string();
  const size_t quote = line.find('"', 1);
  if (quote == std::string::npos || line.compare(quote, 2, "\":") != 0) return std::string();
  const std::string id = line.substr(1, quote - 1);
  return IsSessionId(id) ? id : std::string();
}

bool IsIdleFile(const std::string& path, long long idle_timeout_seconds, long long now) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         now - static_cast<long long>(st.st_mtime) > idle_timeout_seconds;
}

// Replaces path by text atomically, with mode.
bool Rewrite(const std::string& path, const std::string& text, mode_t mode) {
  // Named as the library names its rewrites' temporary files, so the sweep under the section removes
  // one that a killed prune left.
  const size_t slash = path.find_last_of('/');
  std::string temp = slash == std::string::npos
                         ? "." + path + ".XXXXXX"
                         : path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
  const int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = fchmod(fd, mode) == 0;
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

// Calls fn(line, id) for each line of text, its line end included; id is "" for a line that names no
// session.
template <typename Fn>
void ForEachLine(const std::string& text, Fn fn) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    fn(line, LineId(line));
    start = end;
  }
}

// Replaces the session file by the lines kept, with the mode it has (0600 when it has none). False,
// logged, when it cannot be written.
bool RewriteKept(const std::string& path, const std::string& kept) {
  struct stat st;
  const mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  if (Rewrite(path, kept, mode)) return true;
  KALO_HOST_LOG("Fail to write file %s", path.c_str());
  return false;
}

// The user of a session line, or "" for a line that is no session record.
std::string LineUser(const std::string& line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  json_object* record = nullptr;
  const char* from = nullptr;
  const char* user = nullptr;
  const char* id = nullptr;
  std::string found;
  if (KaloCgiJsonRecordInit(&record, text.c_str()) != 0 &&
      KaloCgiJsonRecordParse(record, &from, &user, &id, nullptr, nullptr) != 0 && user != nullptr) {
    found = user;
  }
  if (record != nullptr) json_object_put(record);
  return found;
}

}  // namespace

bool SessionStore::IdsOfUsers(const std::set<std::string>& users, std::vector<std::string>* ids) const {
  ids->clear();
  std::string text;
  if (!ReadWhole(session_file_, &text)) {
    if (errno == ENOENT) return true;
    KALO_HOST_LOG("Fail to open file %s", session_file_.c_str());
    return false;
  }
  ForEachLine(text, [&](const std::string& line, const std::string& id) {
    if (!id.empty() && users.count(LineUser(line)) != 0) ids->push_back(id);
  });
  return true;
}

long long SessionStore::RemoveOfUsers(const std::set<std::string>& users, int how,
                                      const std::string& by) const {
  const kalo::CgiSection section;
  if (!section.held()) {
    KALO_HOST_LOG("Fail at KaloCgiBeginCriticalSection");
    return -1;
  }
  std::string text;
  if (!ReadWhole(session_file_, &text)) {
    if (errno == ENOENT) return 0;  // no web login yet
    KALO_HOST_LOG("Fail to open file %s", session_file_.c_str());
    return -1;
  }
  std::string kept;
  kept.reserve(text.size());
  std::vector<std::string> ended, ended_lines;
  ForEachLine(text, [&](const std::string& line, const std::string& id) {
    if (!id.empty() && users.count(LineUser(line)) != 0) {
      ended.push_back(id);
      ended_lines.push_back(line);
    } else {
      kept += line;
    }
  });
  if (ended.empty()) return 0;
  if (!RewriteKept(session_file_, kept)) return -1;
  for (const std::string& id : ended) unlink(AccessPath(id).c_str());
  RecordEndedSessions(ended_lines, how, by);
  return static_cast<long long>(ended.size());
}

long long SessionStore::RemoveIdle(long long idle_timeout_seconds) const {
  const kalo::CgiSection section;
  if (!section.held()) {
    KALO_HOST_LOG("Fail at KaloCgiBeginCriticalSection");
    return -1;
  }
  const long long now = static_cast<long long>(time(nullptr));
  std::string text;
  if (!ReadWhole(session_file_, &text) && errno != ENOENT) {
    KALO_HOST_LOG("Fail to open file %s", session_file_.c_str());
    return -1;
  }
  std::string kept;
  kept.reserve(text.size());
  std::vector<std::string> ended, ended_lines;
  std::set<std::string> named;
  ForEachLine(text, [&](const std::string& line, const std::string& id) {
    if (!id.empty() && IsIdleFile(AccessPath(id), idle_timeout_seconds, now)) {
      ended.push_back(id);
      ended_lines.push_back(line);
    } else {
      if (!id.empty()) named.insert(id);
      kept += line;
    }
  });
  if (!ended.empty()) {
    if (!RewriteKept(session_file_, kept)) return -1;
    for (const std::string& id : ended) unlink(AccessPath(id).c_str());
    // An expiry is the server's close.
    RecordEndedSessions(ended_lines, KALO_HISTORY_CLOSED, std::string());
  }
  // Access-time files of sessions whose line never came or already went.
  std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(access_dir_.c_str()), closedir);
  if (folder != nullptr) {
    while (const struct dirent* entry = readdir(folder.get())) {
      const std::string id = entry->d_name;
      if (IsSessionId(id) && named.count(id) == 0 && IsIdleFile(AccessPath(id), idle_timeout_seconds, now)) {
        unlink(AccessPath(id).c_str());
      }
    }
  }
  return static_cast<long long>(ended.size());
}

}  // namespace kalocgi
