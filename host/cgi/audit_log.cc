// Audit lines are written with open(O_APPEND) and a single write(2), so lines of concurrent calls never
// interleave; jsoncpp escapes every line end inside a value, so an entry is always one line.
#include "audit_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "envelope.h"
#include "host_log.h"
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

std::string NowText() {
  const time_t now = time(nullptr);
  struct tm local;
  char text[32] = "";
  if (localtime_r(&now, &local) != nullptr) strftime(text, sizeof(text), "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

}  // namespace

Json::Value AuditParams(const FormFields& params) {
  Json::Value asked(Json::objectValue);
  for (const auto& param : params) {
    const std::string& name = param.first;
    if (name == "api" || name == "version" || name == "method" || IsSecretName(name)) continue;
    Json::Value value = kalohost::ParseParamValue(param.second);
    const size_t size = kalohost::WriteCompactJson(value).size();
    if (size > kMaxValueText) {
      value = Json::Value(Json::objectValue);
      value["left_out_bytes"] = static_cast<Json::UInt64>(size);
    }
    asked[name] = value;
  }
  return asked;
}

std::string FormatAuditLine(const AuditEntry& entry, const std::string& time_text) {
  Json::Value line(Json::objectValue);
  line["time"] = time_text;
  line["caller"] = entry.caller;
  line["client"] = entry.client;
  line["api"] = entry.api;
  line["method"] = entry.method;
  line["asked"] = entry.asked;
  line["code"] = entry.code;
  return kalohost::WriteCompactJson(line) + "\n";
}

bool WriteAudit(const std::string& root, const AuditEntry& entry) {
  const std::string folder = root + "/var";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    KALO_HOST_LOG("Fail to create folder %s", folder.c_str());
    return false;
  }
  const std::string path = folder + "/audit.log";
  const std::string line = FormatAuditLine(entry, NowText());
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
    KALO_HOST_LOG("Fail to open file %s%s", path.c_str(),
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
