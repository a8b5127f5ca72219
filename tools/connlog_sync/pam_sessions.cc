// Uses no library of ours, as the PAM module holds it too. Uses mkdir, open/write/fsync/rename for the files,
// opendir/readdir, unlink, and flock on a lock file in the folder; reads /proc/<pid>/stat for the start time.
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

namespace kalosync {

namespace {

constexpr char kMagic[] = "kalo-pam-session 1";
constexpr size_t kMaxFileBytes = 8192;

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

bool ReadSmallFile(const std::string& path, std::string* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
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

bool MakePamSessionDir(const std::string& dir) {
  const size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0) mkdir(dir.substr(0, slash).c_str(), 0755);
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WritePamSession(const std::string& dir, const PamSession& session, std::string* error) {
  if (!MakePamSessionDir(dir)) {
    *error = "cannot make " + dir + ": " + strerror(errno);
    return false;
  }
  const std::string path = dir + "/" + std::to_string(session.pid);
  const std::string temp = path + ".new";
  const std::string bytes = SerializePamSession(session);
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = "cannot write " + temp + ": " + strerror(errno);
    return false;
  }
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (close(fd) != 0 || !written || rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool RemovePamSession(const std::string& dir, pid_t pid) {
  const std::string path = dir + "/" + std::to_string(pid);
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool ReadPamSessions(const std::string& dir, std::vector<PamSession>* sessions, std::string* error,
                     bool tidy) {
  sessions->clear();
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) {
    if (errno == ENOENT) return true;
    *error = "cannot read " + dir + ": " + strerror(errno);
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
    const std::string path = dir + "/" + name;
    pid_t pid = 0;
    std::string bytes;
    PamSession session;
    // A ".new" left by a writer that died is also no session.
    const bool valid = ParsePid(name, &pid) && ReadSmallFile(path, &bytes) &&
                       ParsePamSession(bytes, &session) && session.pid == pid;
    if (!valid || session.started.empty() || ProcessStartTime(pid) != session.started) {
      if (tidy) unlink(path.c_str());
      continue;
    }
    sessions->push_back(session);
  }
  return true;
}

int LockPamSessions(const std::string& dir, int timeout_ms) {
  if (!MakePamSessionDir(dir)) return -1;
  const std::string path = dir + "/.lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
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
