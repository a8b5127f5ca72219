// Audit lines are written with open(O_APPEND) and a single write(2), so lines of concurrent calls never
// interleave; jsoncpp escapes every line end inside a value, so an entry is always one line. Rotation
// renames under flock on var/audit.log.lock, checked again once the lock is held, so two writers never
// rotate twice; a writer that opened the old log before the rename still appends a whole line to it.
#include "audit_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "envelope.h"
#include "host_log.h"
#include "kalo/kalo_sys_admin.h"
#include "param_value.h"

namespace kalocgi {

namespace {

constexpr size_t kMaxValueText = 2048;

bool IsSecretName(const std::string& name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "id" || lower == "cookie") return true;
  for (const char* part : {"pass", "token", "secret", "sid"}) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return false;
}

Json::Value LeftOut(size_t size) {
  Json::Value value(Json::objectValue);
  value["left_out_bytes"] = static_cast<Json::UInt64>(size);
  return value;
}

// A text member that no line has room for (a caller or client of kilobytes) is left out, its size kept.
Json::Value BoundedText(const std::string& text) {
  if (text.size() <= kMaxValueText / 8) return Json::Value(text);
  return LeftOut(text.size());
}

// Renames audit.log.(N-1) to .N, ..., audit.log to audit.log.1 when the log still holds rotate_bytes
// once the lock is held.
void RotateIfFull(const std::string& path, size_t rotate_bytes) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) < rotate_bytes) return;
  const std::string lock_path = path + ".lock";
  const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) {
    KALO_HOST_LOG("Fail to open file %s", lock_path.c_str());
    return;
  }
  int locked;
  do {
    locked = flock(lock, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0 && lstat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) >= rotate_bytes) {
    for (int n = kAuditKeptFiles; n > 1; --n) {
      const std::string to = path + "." + std::to_string(n);
      const std::string from = path + "." + std::to_string(n - 1);
      if (rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
        KALO_HOST_LOG("Fail to rename file %s", from.c_str());
      }
    }
    if (rename(path.c_str(), (path + ".1").c_str()) != 0)
      KALO_HOST_LOG("Fail to rename file %s", path.c_str());
  }
  close(lock);
}

}  // namespace

std::string AuditTimeText(time_t at) {
  char text[KALO_TIME_TEXT_SIZE];
  return KALOTimeText(at, text, sizeof text) == 0 ? text : "";
}

Json::Value AuditParams(const FormFields& params, const std::vector<std::string>& fields) {
  Json::Value asked(Json::objectValue);
  for (const std::string& name : fields) {
    const auto param = params.find(name);
    if (param == params.end() || name == "api" || name == "version" || name == "method" ||
        IsSecretName(name)) {
      continue;
    }
    Json::Value value = kalohost::ParseParamValue(param->second);
    const size_t size = kalohost::WriteCompactJson(value).size();
    asked[name] = size > kMaxValueText ? LeftOut(size) : value;
  }
  return asked;
}

std::string FormatAuditLine(const AuditEntry& entry, const std::string& time_text) {
  Json::Value line(Json::objectValue);
  line["time"] = time_text;
  line["caller"] = BoundedText(entry.caller);
  line["client"] = BoundedText(entry.client);
  line["api"] = BoundedText(entry.api);
  line["method"] = BoundedText(entry.method);
  line["asked"] = entry.asked.isObject() ? entry.asked : Json::Value(Json::objectValue);
  line["code"] = entry.code;
  if (entry.locked_out.isObject()) line["locked_out"] = entry.locked_out;
  std::string text = kalohost::WriteCompactJson(line);
  // Too long: leave out the longest asked value, and at last all of them, until the line fits. The
  // other members are bounded by BoundedText, so a line without asked values always fits.
  while (text.size() + 1 > kMaxAuditLine && !line["asked"].empty()) {
    Json::Value& asked = line["asked"];
    std::string longest;
    size_t longest_size = 0;
    for (const std::string& name : asked.getMemberNames()) {
      const size_t size = kalohost::WriteCompactJson(asked[name]).size();
      if (size > longest_size) {
        longest = name;
        longest_size = size;
      }
    }
    if (asked[longest].isObject() && asked[longest].isMember("left_out_bytes")) {
      asked = Json::Value(Json::objectValue);
    } else {
      asked[longest] = LeftOut(longest_size);
    }
    text = kalohost::WriteCompactJson(line);
  }
  return text + "\n";
}

bool WriteAudit(const std::string& root, const AuditEntry& entry) {
  return WriteAuditLine(root, FormatAuditLine(entry, AuditTimeText(time(nullptr))));
}

bool WriteAuditLine(const std::string& root, const std::string& line, size_t rotate_bytes) {
  const std::string folder = root + "/var";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    KALO_HOST_LOG("Fail to create folder %s", folder.c_str());
    return false;
  }
  const std::string path = folder + "/audit.log";
  RotateIfFull(path, rotate_bytes);
  // No link and no FIFO (O_NONBLOCK: its open never waits for a reader); a file of another kind is
  // refused rather than written to.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
    errno = EINVAL;
  }
  if (fd < 0) {
    KALO_HOST_LOG(
        "Fail to open file %s%s", path.c_str(),
        errno == ELOOP || errno == EINVAL || errno == ENXIO ? " (not a regular file: refused)" : "");
    return false;
  }
  ssize_t n;
  do {
    n = write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  const bool ok = n == static_cast<ssize_t>(line.size());
  if (close(fd) != 0 || !ok) {
    KALO_HOST_LOG("Fail to write file %s", path.c_str());
    return false;
  }
  return true;
}

}  // namespace kalocgi
