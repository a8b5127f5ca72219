// The audit trail: one JSON line per state-changing action in var/audit.log, whatever front end made
// it, and a short copy of who, what and how it ended in syslog (authpriv). Uses mkdir, open (O_APPEND,
// O_CREAT, O_NOFOLLOW, O_NONBLOCK, then fstat for a regular file; a new log and lock are 0600, 0640 in
// a setgid folder its group may read, where the web server's Activity view reads the log), one
// write(2) per line, flock on var/audit.log.lock, lstat and rename for the rotation, and syslog. A writer
// holds the lock shared from its open to its write and the rotation holds it exclusive, so every line lands
// whole in the log that is current when it is written and none is lost to a rename. Left out: fsync (a line
// is evidence, not state a crash could corrupt), reading the log back, and the counting of calls without a
// session, which is the web front end's own state.
#include <errno.h>
#include <fcntl.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>

#include "err.h"
#include "file_io.h"
#include "kalo/secret_names.h"
#include "root.h"
#include "time_text.h"

namespace {

constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxValueText = 2048;
constexpr size_t kMaxNameText = kMaxValueText / 8;
constexpr unsigned long long kRotateBytes = 8ull << 20;
constexpr int kKeptFiles = 4;
constexpr size_t kMaxSyslogField = 64;

thread_local int ended_count = 0;

std::string CompactJson(const Json::Value& value) {
  thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    builder["emitUTF8"] = false;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  std::ostringstream out;
  writer->write(value, &out);
  return out.str();
}

// A JSON object text, or null when text is null or holds no object.
Json::Value ParseObject(const char* text) {
  Json::Value value;
  if (text == nullptr) return value;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const char* end = text + strlen(text);
  if (!reader->parse(text, end, &value, nullptr) || !value.isObject()) return Json::Value();
  return value;
}

Json::Value LeftOut(size_t size) {
  Json::Value value(Json::objectValue);
  value["left_out_bytes"] = static_cast<Json::UInt64>(size);
  return value;
}

// A text member that no line has room for (a caller or client of kilobytes) is left out, its size kept.
Json::Value BoundedText(const char* text) {
  const std::string value = text != nullptr ? text : "";
  if (value.size() <= kMaxNameText) return Json::Value(value);
  return LeftOut(value.size());
}

// The asked object as the log shows it: secrets left out by name, long values by size.
Json::Value BoundedAsked(const char* text) {
  const Json::Value given = ParseObject(text);
  Json::Value asked(Json::objectValue);
  if (!given.isObject()) return asked;
  for (const std::string& name : given.getMemberNames()) {
    if (kalo::IsSecretName(name)) continue;
    const size_t size = CompactJson(given[name]).size();
    asked[name] = size > kMaxValueText || name.size() > kMaxNameText ? LeftOut(size) : given[name];
  }
  return asked;
}

std::string TimeText() {
  char text[kalosys::kTimeTextSize] = "";
  kalosys::FormatLocalTime(time(nullptr), text);
  return text;
}

// The entry as one line, line end included, at most kMaxLine bytes: when it would be longer, the
// longest asked values are left out first, and at last all of them.
std::string FormatLine(const KALO_AUDIT_ENTRY& entry) {
  Json::Value line(Json::objectValue);
  line["time"] = TimeText();
  line["caller"] = BoundedText(entry.caller);
  line["client"] = BoundedText(entry.client);
  line["through"] = BoundedText(entry.through);
  line["api"] = BoundedText(entry.api);
  line["method"] = BoundedText(entry.method);
  line["asked"] = BoundedAsked(entry.asked);
  line["code"] = entry.code;
  if (entry.ended >= 0) line["ended"] = entry.ended;
  Json::Value locked_out = ParseObject(entry.locked_out);
  if (locked_out.isObject() && CompactJson(locked_out).size() <= kMaxNameText)
    line["locked_out"] = locked_out;
  std::string text = CompactJson(line);
  // The other members are bounded above, so a line without asked values always fits.
  while (text.size() + 1 > kMaxLine && !line["asked"].empty()) {
    Json::Value& asked = line["asked"];
    std::string longest;
    size_t longest_size = 0;
    for (const std::string& name : asked.getMemberNames()) {
      const size_t size = CompactJson(asked[name]).size();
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
    text = CompactJson(line);
  }
  return text + "\n";
}

unsigned long long RotateBytes() {
  const char* setting = getenv("KALO_AUDIT_ROTATE_BYTES");
  if (setting == nullptr || setting[0] < '0' || setting[0] > '9') return kRotateBytes;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = strtoull(setting, &end, 10);
  if (errno != 0 || *end != '\0' || value < kMaxLine) return kRotateBytes;
  return value;
}

bool IsFull(const std::string& path, unsigned long long rotate_bytes) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_size) >= rotate_bytes;
}

int Lock(int fd, int how) {
  int locked;
  do {
    locked = flock(fd, how);
  } while (locked != 0 && errno == EINTR);
  return locked;
}

// Renames audit.log.(N-1) to .N, ..., audit.log to audit.log.1. Called with the lock held exclusive.
// Stops at the first rename that fails (an old log not there yet is no failure): the next one would
// put a log over one that was not moved away. The caller then writes on into the current log.
bool Rotate(const std::string& path) {
  for (int n = kKeptFiles; n >= 1; --n) {
    const std::string from = n > 1 ? path + "." + std::to_string(n - 1) : path;
    const std::string to = path + "." + std::to_string(n);
    if (rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
      syslog(LOG_AUTHPRIV | LOG_ERR, "audit: cannot rotate %s: renaming %s failed: %s; writing on in it",
             path.c_str(), from.c_str(), strerror(errno));
      return false;
    }
  }
  return true;
}

// Closes the descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

int AppendLine(const std::string& line) {
  const std::string folder = kalosys::RootPath("var");
  if (kalosys::MakeDirs(folder, 0700) != 0) return -1;
  const std::string path = folder + "/audit.log";
  const unsigned long long rotate_bytes = RotateBytes();
  // Without the lock the line is still written: an audit line matters more than its file's rotation.
  Fd lock;
  lock.fd = kalosys::OpenOrCreateStateFile(AT_FDCWD, (path + ".lock").c_str(), O_RDWR);
  const bool locked = lock.fd >= 0 && Lock(lock.fd, LOCK_SH) == 0;
  if (locked && IsFull(path, rotate_bytes)) {
    // flock does not upgrade in place; the check is made again once the lock is exclusive, so two
    // writers never rotate twice.
    if (Lock(lock.fd, LOCK_EX) == 0 && IsFull(path, rotate_bytes)) Rotate(path);
    Lock(lock.fd, LOCK_SH);
  }
  Fd log;
  log.fd = kalosys::OpenOrCreateStateFile(AT_FDCWD, path.c_str(), O_WRONLY | O_APPEND);
  if (log.fd < 0) return KALO_FAIL_ERRNO(errno == EISDIR ? EINVAL : errno);
  ssize_t n;
  do {
    n = write(log.fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(line.size())) return KALO_FAIL(ORVEX_ERR_IO);
  const int closed = close(log.fd);
  log.fd = -1;
  return closed == 0 ? 0 : KALO_FAIL_ERRNO(errno);
}

// A text for the syslog line: short, and no byte that could forge a line or a field of its own.
std::string SyslogField(const char* text) {
  std::string out = text != nullptr && text[0] != '\0' ? text : "-";
  if (out.size() > kMaxSyslogField) out.resize(kMaxSyslogField);
  for (char& c : out) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7f) c = '?';
  }
  return out;
}

void SendSyslog(const KALO_AUDIT_ENTRY& entry) {
  std::string text = "audit: " + SyslogField(entry.caller) + " from " + SyslogField(entry.client) +
                     " through " + SyslogField(entry.through) + ": " + SyslogField(entry.api) + " " +
                     SyslogField(entry.method) + " code " + std::to_string(entry.code);
  if (entry.ended >= 0) text += " ended " + std::to_string(entry.ended);
  syslog(LOG_AUTHPRIV | LOG_NOTICE, "%s", text.c_str());
}

}  // namespace

extern "C" int KALOAuditWrite(const KALO_AUDIT_ENTRY* entry) {
  if (entry == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  return kalosys::NoThrow([&] {
    SendSyslog(*entry);
    return AppendLine(FormatLine(*entry));
  });
}

extern "C" int KALOAuditWriteSummary(const char* client, const char* minute, long long calls) {
  return kalosys::NoThrow([&] {
    Json::Value line(Json::objectValue);
    line["time"] = TimeText();
    line["client"] = BoundedText(client);
    line["minute"] = BoundedText(minute);
    line["calls_without_session"] = static_cast<Json::Int64>(calls);
    return AppendLine(CompactJson(line) + "\n");
  });
}

extern "C" void KALOAuditCountEnded(int n) {
  if (n > 0) ended_count += n;
}

extern "C" int KALOAuditTakeEnded(void) {
  const int taken = ended_count;
  ended_count = 0;
  return taken;
}
