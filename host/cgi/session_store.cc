// Session files on disk. Uses the library's keyed-line calls (ORVEXFileGetLine to find a session's line,
// ORVEXFileSetLine to add or drop one, an atomic rewrite; a long-lived process keeps the file's lines
// while lstat shows the same settled file, read with open O_NOFOLLOW and fstat) and its record reader for the
// line's fields; the access-time folder is opened first (O_DIRECTORY|O_NOFOLLOW) and its files relative to
// it: openat with O_EXCL|O_NOFOLLOW for a new one, with O_NOFOLLOW|O_NONBLOCK and fstat to read one (no link,
// no FIFO), utimensat for its time; unlink to end it. run/ and the access-time folder are made 0700: the ids
// in them are as good as the sessions. Messages never name a session's id or token: the access-time folder is
// named instead.
#include "host/cgi/session_store.h"

#include <errno.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "host/cgi/login_counter.h"
#include "host/cgi/random_text.h"
#include "host/host_log.h"
#include "kalo/cgi_section.h"
#include "kalo/kalo_history.h"
#include "kalo/kalo_sys.h"
#include "kalo/state_file.h"

namespace kalocgi {

namespace {

// Room for any line the store writes and then some; a longer line is no session of ours.
constexpr size_t kLineBuffer = 1024;
constexpr size_t kMaxTokenFile = 128;
constexpr int kIdAttempts = 3;

// The access-time folder, opened without following a link; -1 when it cannot be.
int OpenFolder(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Why the library refused the session file, for the log: it refuses a link, a file of another kind and
// one beyond its size bound rather than use them.
const char* Refusal() {
  return ORVEXErrGet() == ORVEX_ERR_INVALID
             ? " (refused: a link, not a regular file, over 64 MiB or not session lines)"
             : "";
}

bool MakeFolder(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return true;
  KALO_HOST_LOG("Fail to create folder %s", path.c_str());
  return false;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool IsIdle(const struct stat& st, long long idle_timeout_seconds) {
  return static_cast<long long>(time(nullptr)) - static_cast<long long>(st.st_mtime) > idle_timeout_seconds;
}

// The token stored in an open access-time file, or an empty text when it holds none.
std::string ReadToken(int fd) {
  char buffer[kMaxTokenFile + 1];
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof(buffer));
  } while (n < 0 && errno == EINTR);
  if (n <= 0 || static_cast<size_t>(n) > kMaxTokenFile) return std::string();
  std::string token(buffer, static_cast<size_t>(n));
  while (!token.empty() && token.back() == '\n') token.pop_back();
  return IsSessionId(token) ? token : std::string();
}

// Reads the user and client of the session line of id. Returns false when the line is no record of it.
bool ParseLine(const char* line, const std::string& id, WebSession* session) {
  json_object* record = nullptr;
  const char* from = nullptr;
  const char* user = nullptr;
  const char* record_id = nullptr;
  bool ok = KaloCgiJsonRecordInit(&record, line) != 0 &&
            KaloCgiJsonRecordParse(record, &from, &user, &record_id, nullptr, nullptr) != 0 &&
            id == record_id;
  if (ok) {
    session->user = user;
    session->client = from;
  }
  if (record != nullptr) json_object_put(record);
  return ok;
}

// The session file's lines by key, kept by a long-lived process (FastCGI) while the file is the same:
// it is only ever replaced whole (a new inode) and kept only once its time is some seconds old, so
// that a change within one tick of the clock cannot pass for the file kept. Each lookup still checks
// the session's access-time file, so a session ended or expired is never found in the kept lines.
constexpr time_t kSettledSeconds = 2;
constexpr off_t kMostKeptBytes = 16 << 20;

// A kept line, with its user and client once a lookup has read them.
struct KeptLine {
  std::string text;  // as ORVEXFileGetLine cuts it
  bool parsed = false;
  bool ok = false;  // parsed, and a record of the line's own id
  std::string user;
  std::string client;
};

struct KeptLines {
  std::string path;
  struct stat file = {};
  std::unordered_map<std::string, KeptLine> lines;  // the first line of each key
};

std::mutex kept_mutex;
// Never destroyed: a login thread may look up while the process exits.
KeptLines* const kept_lines = new KeptLines();

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The key a session line begins with: the quoted id and its colon; empty for a line of no session.
std::string LineKey(const std::string& content, size_t start, size_t end) {
  if (start >= end || content[start] != '"') return std::string();
  const size_t quote = content.find('"', start + 1);
  if (quote == std::string::npos || quote + 1 >= end || content[quote + 1] != ':') return std::string();
  return content.substr(start, quote + 2 - start);
}

// Reads the session file into kept_lines when it is a plain file, settled, and the same over the read;
// false (nothing kept) otherwise.
bool ReadKeptLines(const std::string& path, const struct stat& before) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  std::string content;
  bool ok = fstat(fd, &opened) == 0 && SameFile(opened, before);
  if (ok) {
    content.resize(static_cast<size_t>(opened.st_size));
    size_t done = 0;
    while (ok && done < content.size()) {
      const ssize_t n = read(fd, &content[done], content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
  }
  struct stat after;
  ok = ok && fstat(fd, &after) == 0 && SameFile(after, before);
  close(fd);
  if (!ok) return false;
  kept_lines->lines.clear();
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string key = LineKey(content, start, end);
    if (!key.empty() && kept_lines->lines.count(key) == 0) {
      size_t length = end - start;
      if (length > 0 && content[end - 1] == '\r') --length;
      KeptLine line;
      line.text = content.substr(start, std::min(length, kLineBuffer - 1));
      kept_lines->lines.emplace(std::move(key), std::move(line));
    }
    start = end + 1;
  }
  kept_lines->path = path;
  kept_lines->file = before;
  return true;
}

// The user and client of the session id from the kept lines: 1 with them in *session, 0 for no such
// line, 2 for a line that is no record of it, -1 when the file is not kept (read it as the library
// does).
int FindKept(const std::string& path, const std::string& id, WebSession* session) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMostKeptBytes ||
      static_cast<long long>(st.st_mtim.tv_sec) + kSettledSeconds > static_cast<long long>(time(nullptr)))
    return -1;
  const std::lock_guard<std::mutex> lock(kept_mutex);
  if (kept_lines->path != path || !SameFile(kept_lines->file, st)) {
    kept_lines->path.clear();
    if (!ReadKeptLines(path, st)) return -1;
  }
  const auto found = kept_lines->lines.find(SessionKey(id));
  if (found == kept_lines->lines.end()) return 0;
  KeptLine& line = found->second;
  if (!line.parsed) {
    WebSession read;
    line.ok = ParseLine(line.text.c_str(), id, &read);
    line.user = std::move(read.user);
    line.client = std::move(read.client);
    line.parsed = true;
  }
  if (!line.ok) return 2;
  session->user = line.user;
  session->client = line.client;
  return 1;
}

}  // namespace

SessionStore SessionStore::ForRoot(const std::string& root) {
  return SessionStore(root + "/run/sessions", root + "/run/login.seq");
}

SessionStore::SessionStore(std::string session_file, std::string counter_file)
    : session_file_(std::move(session_file)),
      access_dir_(session_file_ + ".access.time"),
      counter_file_(std::move(counter_file)) {}

std::string SessionStore::AccessPath(const std::string& id) const { return access_dir_ + "/" + id; }

bool SessionStore::Create(const std::string& user, const std::string& client, const std::string& agent,
                          WebSession* session) {
  WebSession made;
  made.user = user;
  made.client = client;
  if (!NewSecretText(&made.token)) {
    KALO_HOST_LOG("Fail to get random bytes");
    return false;
  }
  const kalo::CgiSection section;
  if (!section.held()) {
    KALO_HOST_LOG("Fail at KaloCgiBeginCriticalSection");
    return false;
  }
  if (!MakeFolder(ParentOf(session_file_), 0700) || !MakeFolder(access_dir_, 0700)) return false;
  const int dir_fd = OpenFolder(access_dir_);
  if (dir_fd < 0) {
    KALO_HOST_LOG("Fail to open folder %s (a link or no folder is refused)", access_dir_.c_str());
    return false;
  }

  int fd = -1;
  for (int attempt = 0; attempt < kIdAttempts && fd < 0; ++attempt) {
    if (!NewSecretText(&made.id)) {
      KALO_HOST_LOG("Fail to get random bytes");
      return false;
    }
    fd = openat(dir_fd, made.id.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  close(dir_fd);
  if (fd < 0) {
    KALO_HOST_LOG("Fail to create a file in %s", access_dir_.c_str());
    return false;
  }
  const bool written = WriteAll(fd, made.token + "\n");
  if (close(fd) != 0 || !written) {
    KALO_HOST_LOG("Fail to write a file in %s", access_dir_.c_str());
    unlink(AccessPath(made.id).c_str());
    return false;
  }

  made.seq = NextLoginSeq(session_file_, counter_file_);
  const std::string key = SessionKey(made.id);
  const std::string value =
      SessionValue(user, client, static_cast<long long>(time(nullptr)), made.seq, agent);
  if (key.size() + value.size() >= kMaxSessionLine) {
    KALO_HOST_LOG("Session line of %zu bytes is too long", key.size() + value.size());
    unlink(AccessPath(made.id).c_str());
    return false;
  }
  if (ORVEXFileSetLine(session_file_.c_str(), key.c_str(), value.c_str(), 0) < 0) {
    KALO_HOST_LOG("Fail to write file %s%s", session_file_.c_str(), Refusal());
    unlink(AccessPath(made.id).c_str());
    return false;
  }
  *session = std::move(made);
  return true;
}

SessionLookup SessionStore::Find(const std::string& id, long long idle_timeout_seconds,
                                 WebSession* session) const {
  if (!IsSessionId(id)) return SessionLookup::kNone;
  WebSession read;
  read.id = id;
  const int kept = FindKept(session_file_, id, &read);
  if (kept == 0) return SessionLookup::kNone;
  bool parsed = kept == 1;
  if (kept < 0) {
    char line[kLineBuffer];
    const int found = ORVEXFileGetLine(session_file_.c_str(), SessionKey(id).c_str(), line, sizeof(line), 2);
    if (found < 0) {
      if (access(session_file_.c_str(), F_OK) != 0 && errno == ENOENT) return SessionLookup::kNone;
      KALO_HOST_LOG("Fail to open file %s%s", session_file_.c_str(), Refusal());
      return SessionLookup::kFailed;
    }
    if (found == 0) return SessionLookup::kNone;
    parsed = ParseLine(line, id, &read);
  }
  if (!parsed) {
    KALO_HOST_LOG("Session File %s format error", session_file_.c_str());
    return SessionLookup::kNone;
  }

  const int dir_fd = OpenFolder(access_dir_);
  struct stat st;
  const int fd = dir_fd < 0 ? -1 : kalo::OpenStateFile(dir_fd, id.c_str(), O_RDONLY, 0, &st);
  if (dir_fd >= 0) close(dir_fd);
  // Ended by someone else a moment ago, or no access-time file: a link, a FIFO or a folder.
  if (fd < 0) return SessionLookup::kNone;
  SessionLookup result = SessionLookup::kFound;
  if (IsIdle(st, idle_timeout_seconds)) {
    result = SessionLookup::kExpired;
  } else {
    read.token = ReadToken(fd);
    // A session made without a token (by another program) cannot be used from a browser.
    if (read.token.empty()) result = SessionLookup::kNone;
  }
  close(fd);
  if (result == SessionLookup::kFound) *session = std::move(read);
  return result;
}

bool SessionStore::Touch(const std::string& id) const {
  const int dir_fd = OpenFolder(access_dir_);
  if (dir_fd < 0) return false;
  const bool touched = utimensat(dir_fd, id.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0;
  close(dir_fd);
  return touched;
}

bool SessionStore::Remove(const std::string& id) const {
  const kalo::CgiSection section;
  if (!section.held()) {
    KALO_HOST_LOG("Fail at KaloCgiBeginCriticalSection");
    return false;
  }
  return RemoveLocked(id);
}

bool SessionStore::RemoveIfIdle(const std::string& id, long long idle_timeout_seconds) const {
  const kalo::CgiSection section;
  if (!section.held()) {
    KALO_HOST_LOG("Fail at KaloCgiBeginCriticalSection");
    return false;
  }
  struct stat st;
  if (lstat(AccessPath(id).c_str(), &st) == 0 && !IsIdle(st, idle_timeout_seconds)) return true;
  return RemoveLocked(id);
}

bool SessionStore::RemoveLocked(const std::string& id) const {
  bool ok = true;
  // The line as it was, for the history: a logout or an expiry, the client's or the server's close.
  char line[kMaxSessionLine + 1] = "";
  const bool has_line =
      ORVEXFileGetLine(session_file_.c_str(), SessionKey(id).c_str(), line, sizeof line, 2) > 0;
  const int removed = ORVEXFileSetLine(session_file_.c_str(), SessionKey(id).c_str(), nullptr, 0);
  if (removed == -1) {
    KALO_HOST_LOG("Fail to write file %s", session_file_.c_str());
    ok = false;
  }
  unlink(AccessPath(id).c_str());
  if (removed > 0 && has_line) RecordEndedSessions({line}, KALO_HISTORY_CLOSED, std::string());
  return ok;
}

void RecordEndedSessions(const std::vector<std::string>& lines, int how, const std::string& by) {
  if (lines.empty()) return;
  std::vector<const char*> texts;
  for (const std::string& line : lines) texts.push_back(line.c_str());
  if (KALOHistoryRecordWebSessions(texts.data(), static_cast<int>(texts.size()), how, by.c_str()) < 0) {
    KALO_HOST_LOG("The history did not take %zu ended web sessions (error 0x%x)", lines.size(),
                  static_cast<unsigned>(ORVEXErrGet()));
  }
}

}  // namespace kalocgi
