// Uses no library of ours, as the PAM module holds it too. Works below descriptors of ROOT/run and the
// session folder (openat, mkdirat, renameat, unlinkat, fdopendir), never through a link, and takes regular
// files only; flock on a lock file in the folder; reads /proc/<pid>/stat for the start time.
// Values are stored as hexadecimal text, so no byte a client sent can change the file's form.
#include "pam_sessions.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>

#include "kalo/state_file.h"

namespace kalosync {

namespace {

constexpr char kMagic[] = "kalo-pam-session 1";
constexpr size_t kMaxFileBytes = 8192;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool Unhex(const std::string& hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = hex[j];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    *out += static_cast<char>(value);
  }
  return true;
}

// Reads a regular file below dir_fd; a FIFO, device or link in its place is no session file, and
// O_NONBLOCK keeps a FIFO from holding the reader.
bool ReadSmallFileAt(int dir_fd, const char* name, std::string* bytes) {
  struct stat st;
  const int fd = kalo::OpenStateFile(dir_fd, name, O_RDONLY, 0, &st);
  if (fd < 0) return false;
  if (st.st_size > static_cast<off_t>(kMaxFileBytes)) {
    close(fd);
    return false;
  }
  bytes->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || bytes->size() + static_cast<size_t>(n) > kMaxFileBytes) {
      close(fd);
      return n == 0;
    }
    bytes->append(buffer, static_cast<size_t>(n));
  }
}

bool ReadSmallFile(const std::string& path, std::string* bytes) {
  return ReadSmallFileAt(AT_FDCWD, path.c_str(), bytes);
}

// Opens the folder name below dir_fd without following a link; with create, makes it 0700 when missing.
int OpenFolderAt(int dir_fd, const char* name, bool create) {
  int fd = openat(dir_fd, name, kFolderFlags);
  if (fd < 0 && errno == ENOENT && create) {
    if (mkdirat(dir_fd, name, 0700) != 0 && errno != EEXIST) return -1;
    fd = openat(dir_fd, name, kFolderFlags);
  }
  return fd;
}

// The folder dir (ROOT/run/pam-sessions) as a descriptor, both it and ROOT/run opened without following
// a link: root's services write and remove files there, so whoever else could write to either folder could
// point them elsewhere. ROOT/run must be ours and writable by nobody else, the session folder ours and 0700;
// ROOT/run is never made. -1 with the reason in *error, and *absent true when one of the two is missing.
int OpenPamSessionDir(const std::string& dir, bool create, std::string* error, bool* absent) {
  *absent = false;
  const size_t slash = dir.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == dir.size()) {
    *error = dir + ": no session folder below a run folder";
    return -1;
  }
  const std::string run = dir.substr(0, slash);
  const int run_fd = open(run.c_str(), kFolderFlags);
  if (run_fd < 0) {
    *absent = errno == ENOENT;
    *error = "cannot open " + run + ": " +
             (errno == ELOOP || errno == ENOTDIR ? "no folder (a link?)" : strerror(errno));
    return -1;
  }
  struct stat st;
  if (fstat(run_fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(run_fd);
    *error = run + " is not owned by us or others may write to it: refused";
    return -1;
  }
  const int fd = OpenFolderAt(run_fd, dir.c_str() + slash + 1, create);
  const int open_errno = errno;
  close(run_fd);
  if (fd < 0) {
    *absent = open_errno == ENOENT;
    *error = "cannot open " + dir + ": " +
             (open_errno == ELOOP || open_errno == ENOTDIR ? "no folder (a link?)" : strerror(open_errno));
    return -1;
  }
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 0777) != 0700) {
    close(fd);
    *error = dir + " is not ours with mode 0700: refused";
    return -1;
  }
  return fd;
}

bool ParsePid(const std::string& text, pid_t* pid) {
  if (text.empty() || text.size() > 9 || text[0] == '0') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *pid = static_cast<pid_t>(atol(text.c_str()));
  return true;
}

}  // namespace

std::string PamSessionDirOf(const std::string& root) { return root + "/run/pam-sessions"; }

std::string ProcessStartTime(pid_t pid) {
  if (pid <= 0) return std::string();
  char path[32];
  snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
  std::string stat;
  if (!ReadSmallFile(path, &stat)) return std::string();
  const size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return std::string();
  // After the name: state is field 3, start time field 22.
  size_t at = close_paren + 1;
  for (int field = 3; field < 22; ++field) {
    at = stat.find(' ', at + 1);
    if (at == std::string::npos) return std::string();
  }
  const size_t end = stat.find(' ', at + 1);
  return stat.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

std::string SerializePamSession(const PamSession& s) {
  std::string text = std::string(kMagic) + "\n";
  const std::pair<const char*, const std::string*> fields[] = {
      {"started", &s.started}, {"service", &s.service}, {"user", &s.user},
      {"rhost", &s.rhost},     {"tty", &s.tty},         {"time", &s.time},
  };
  text += "pid " + std::to_string(s.pid) + "\n";
  for (const auto& field : fields) text += std::string(field.first) + " " + Hex(*field.second) + "\n";
  return text;
}

bool ParsePamSession(const std::string& text, PamSession* session) {
  std::map<std::string, std::string> values;
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (first) {
      if (line != kMagic) return false;
      first = false;
      continue;
    }
    const size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    if (!values.emplace(line.substr(0, space), line.substr(space + 1)).second) return false;
  }
  PamSession s;
  if (first || values.size() != 7 || !ParsePid(values["pid"], &s.pid)) return false;
  const std::pair<const char*, std::string*> fields[] = {
      {"started", &s.started}, {"service", &s.service}, {"user", &s.user},
      {"rhost", &s.rhost},     {"tty", &s.tty},         {"time", &s.time},
  };
  for (const auto& field : fields) {
    if (values.count(field.first) == 0 || !Unhex(values[field.first], field.second)) return false;
  }
  *session = s;
  return true;
}

bool MakePamSessionDir(const std::string& dir, std::string* error) {
  bool absent = false;
  const int fd = OpenPamSessionDir(dir, true, error, &absent);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool WritePamSession(const std::string& dir, const PamSession& session, std::string* error) {
  bool absent = false;
  const int dir_fd = OpenPamSessionDir(dir, true, error, &absent);
  if (dir_fd < 0) return false;
  const std::string name = std::to_string(session.pid);
  const std::string temp = name + ".new";
  const std::string bytes = SerializePamSession(session);
  // A ".new" a writer left behind is taken away first, so the file is always one made here.
  unlinkat(dir_fd, temp.c_str(), 0);
  const int fd =
      openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    *error = "cannot write " + dir + "/" + temp + ": " + strerror(errno);
    close(dir_fd);
    return false;
  }
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (close(fd) != 0 || !written || renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    *error = "cannot write " + dir + "/" + name + ": " + strerror(errno);
    unlinkat(dir_fd, temp.c_str(), 0);
    close(dir_fd);
    return false;
  }
  close(dir_fd);
  return true;
}

bool RemovePamSession(const std::string& dir, pid_t pid) {
  std::string error;
  bool absent = false;
  const int dir_fd = OpenPamSessionDir(dir, false, &error, &absent);
  if (dir_fd < 0) return absent;
  const bool removed = unlinkat(dir_fd, std::to_string(pid).c_str(), 0) == 0 || errno == ENOENT;
  close(dir_fd);
  return removed;
}

bool ReadPamSessions(const std::string& dir, std::vector<PamSession>* sessions, std::string* error, bool tidy,
                     std::vector<PamSession>* vanished) {
  sessions->clear();
  bool absent = false;
  const int dir_fd = OpenPamSessionDir(dir, false, error, &absent);
  if (dir_fd < 0) {
    if (!absent) return false;
    error->clear();
    return true;
  }
  const int walk_fd = dup(dir_fd);
  DIR* folder = walk_fd < 0 ? nullptr : fdopendir(walk_fd);
  if (folder == nullptr) {
    *error = "cannot read " + dir + ": " + strerror(errno);
    if (walk_fd >= 0) close(walk_fd);
    close(dir_fd);
    return false;
  }
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    // A writer's file in the making is not for the reader to judge.
    if (name[0] == '.' || (name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0)) continue;
    names.push_back(name);
  }
  closedir(folder);
  for (const std::string& name : names) {
    pid_t pid = 0;
    std::string bytes;
    PamSession session;
    // A ".new" left by a writer that died is also no session.
    const bool valid = ParsePid(name, &pid) && ReadSmallFileAt(dir_fd, name.c_str(), &bytes) &&
                       ParsePamSession(bytes, &session) && session.pid == pid;
    if (!valid || session.started.empty() || ProcessStartTime(pid) != session.started) {
      if (valid && !session.started.empty() && vanished != nullptr) vanished->push_back(session);
      // Whatever else stands there (a FIFO, a link, a folder) is removed as a name only, never opened.
      if (tidy) unlinkat(dir_fd, name.c_str(), 0);
      continue;
    }
    sessions->push_back(session);
  }
  close(dir_fd);
  return true;
}

int LockPamSessions(const std::string& dir, int timeout_ms) {
  std::string error;
  bool absent = false;
  const int dir_fd = OpenPamSessionDir(dir, true, &error, &absent);
  if (dir_fd < 0) return -1;
  const int fd = openat(dir_fd, ".lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  close(dir_fd);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  for (int waited = 0;; waited += 10) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= timeout_ms) break;
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  close(fd);
  return -1;
}

}  // namespace kalosync
