// Finds web sessions in the host's session file and removes them. The file is shared with the host,
// so every access is inside the host's CGI critical section; lines are removed only through the
// system library's keyed-line rewrite, which replaces the file atomically and keeps every other line.
// The file is opened by the library's own opener of state files (kalo::OpenStateFile): never through a
// link, never waiting on a FIFO, only a regular file, and read no further than kMaxSessionFileSize. A missing
// file holds no sessions, as for the library: there is none before the first web login.
#include "termination/web_session_store.h"

#include <errno.h>
#include <fcntl.h>
#include <json-c/json_object.h>
#include <json/writer.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "kalo/cgi_section.h"
#include "kalo/kalo_sys.h"
#include "kalo/state_file.h"
#include "session/filters.h"
#include "session/session.h"

namespace {

constexpr int kLineBufferSize = 641;
constexpr int kPathBufferSize = 4096;
constexpr char kAccessTimeSuffix[] = ".access.time";
// The library's bound on a state file: a file that goes on past it is no session file.
constexpr off_t kMaxSessionFileSize = 64 << 20;

// The session file opened for reading, or null: a link, a FIFO or a device in its place is refused
// (and logged) rather than read. *missing tells a file that is not there from one that failed.
FILE* OpenSessionFile(const std::string& path, bool* missing) {
  const int fd = kalo::OpenStateFile(AT_FDCWD, path.c_str(), O_RDONLY);
  if (fd < 0) {
    *missing = errno == ENOENT;
    if (errno == ELOOP) KALO_LOG("Session file %s is a link: refused", path.c_str());
    if (errno == EISDIR || errno == EINVAL)
      KALO_LOG("Session file %s is not a regular file: refused", path.c_str());
    return nullptr;
  }
  FILE* file = fdopen(fd, "r");
  if (file == nullptr) close(fd);
  return file;
}

// Closes the session file, then releases the last record object, before the section is left.
class SessionFileReader {
 public:
  explicit SessionFileReader(const std::string& path) : file_(OpenSessionFile(path, &missing_)) {}
  ~SessionFileReader() {
    if (file_ != nullptr) fclose(file_);
    if (record_ != nullptr) json_object_put(record_);
  }
  SessionFileReader(const SessionFileReader&) = delete;
  SessionFileReader& operator=(const SessionFileReader&) = delete;

  FILE* file() const { return file_; }
  bool missing() const { return missing_; }
  json_object** record() { return &record_; }

 private:
  bool missing_ = false;  // before file_, whose opening sets it
  FILE* file_;
  json_object* record_ = nullptr;
};

// The records' user keys, made once for the whole file; a record without one (not any_case, or a
// name the library cannot upper-case) matches byte for byte only.
struct KickKeys {
  explicit KickKeys(const HttpKickSessionList& list) {
    for (const HttpKickSession& kick : list) {
      std::string key;
      const bool has = kick.any_case && UserKey(kick.who, &key);
      keys.push_back(has ? key : std::string());
      has_key.push_back(has);
      any = any || has;
    }
  }
  std::vector<std::string> keys;
  std::vector<bool> has_key;
  bool any = false;
};

HttpKickSession* FirstMatch(HttpKickSessionList& list, const KickKeys& kick_keys, const char* user,
                            const char* from) {
  std::string user_key;
  // Upper-cased only when some record asks for it; a user without a key matches byte for byte only.
  const bool has_user_key = kick_keys.any && UserKey(user, &user_key);
  size_t index = 0;
  for (HttpKickSession& kick : list) {
    const bool same_user =
        kick.who == user || (has_user_key && kick_keys.has_key[index] && kick_keys.keys[index] == user_key);
    if (same_user && (kick.ignore_from || kick.from == from)) return &kick;
    ++index;
  }
  return nullptr;
}

// The name comes from the session file: one that is empty, "." or ".." or holds a "/" would make the
// unlink reach outside the access-time folder.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The root service removes the lines and access-time files inside its own hold of the critical section.
bool KickThroughService(KALO::APIRequest* request, const HttpKickSessionList& list) {
  std::vector<const char*> ids;
  for (const HttpKickSession& kick : list) {
    for (const std::string& id : kick.session_ids) ids.push_back(id.c_str());
  }
  if (ids.empty()) return true;
  // One request, one reason: a kick or a disable never mixes them.
  const int removed =
      KALOServiceEndWebSessionsAs(ids.data(), static_cast<int>(ids.size()), list.front().history_how);
  if (removed < 0) {
    // The text the in-process removal logs for a failed rewrite.
    KALO_LOG("Fail to write file %s", request->GetSessionFilePath().c_str());
    return false;
  }
  KALOAuditCountEnded(removed);
  return true;
}

void RecordEndedSessions(const std::vector<std::string>& lines, int how, const std::string& by) {
  if (lines.empty()) return;
  std::vector<const char*> texts;
  for (const std::string& line : lines) texts.push_back(line.c_str());
  if (KALOHistoryRecordWebSessions(texts.data(), static_cast<int>(texts.size()), how, by.c_str()) < 0) {
    KALO_LOG("The history did not take the ended web sessions (error %d)", ORVEXErrGet());
  }
}

// Takes out the session's access time file, named by its identifier without the JSON quotes.
void RemoveAccessTime(const std::string& session_file, const std::string& key,
                      char (&path)[kPathBufferSize]) {
  const std::string name = key.size() >= 2 ? key.substr(1, key.size() - 2) : std::string();
  if (!IsPlainFileName(name)) return;
  const int length =
      snprintf(path, sizeof path, "%s%s/%s", session_file.c_str(), kAccessTimeSuffix, name.c_str());
  // A path cut short by the buffer names another file.
  if (length < 0 || length >= kPathBufferSize) return;
  unlink(path);
}

}  // namespace

bool FindHttpKickSessions(KALO::APIRequest* request, HttpKickSessionList& list) {
  char line[kLineBufferSize];
  memset(line, 0, sizeof line);
  const kalo::CgiSection section;
  if (!section.held()) {
    // A fixed text, kept word for word.
    KALO_LOG("Fail at KaloCgiBeginCriticalSection");
    return false;
  }
  SessionFileReader reader(request->GetSessionFilePath());
  if (reader.file() == nullptr && reader.missing()) return true;
  if (reader.file() == nullptr) {
    // A fixed text, kept word for word.
    KALO_LOG("Fail to open file %s", request->GetSessionFilePath().c_str());
    return false;
  }
  const KickKeys kick_keys(list);
  bool result = true;
  while (fgets(line, sizeof line, reader.file()) != nullptr) {
    if (ftello(reader.file()) > kMaxSessionFileSize) {
      KALO_LOG("Session file %s is over 64 MiB: refused", request->GetSessionFilePath().c_str());
      result = false;
      break;
    }
    const char* from = nullptr;
    const char* user = nullptr;
    const char* id = nullptr;
    if (KaloCgiJsonRecordInit(reader.record(), line) == 0 ||
        KaloCgiJsonRecordParse(*reader.record(), &from, &user, &id, nullptr, nullptr) == 0 ||
        from == nullptr || user == nullptr || id == nullptr) {
      // A fixed text, kept word for word.
      KALO_LOG("Session File %s format error", request->GetSessionFilePath().c_str());
      result = false;
      break;
    }
    HttpKickSession* kick = FirstMatch(list, kick_keys, user, from);
    if (kick != nullptr) kick->session_ids.push_back(id);
  }
  // A read error (the path is a folder, an I/O error) is no end of file: the file was not read whole.
  if (result && ferror(reader.file())) {
    // A fixed text, kept word for word.
    KALO_LOG("Fail to open file %s", request->GetSessionFilePath().c_str());
    result = false;
  }
  return result;
}

bool KickHttpSessions(KALO::APIRequest* request, const HttpKickSessionList& list) {
  if (KALORootServiceInUse()) return KickThroughService(request, list);
  Json::FastWriter writer;
  const kalo::CgiSection section;
  if (!section.held()) return false;
  bool result = true;
  char path[kPathBufferSize];
  char line[kLineBufferSize];
  for (const HttpKickSession& kick : list) {
    std::vector<std::string> ended;
    for (const std::string& id : kick.session_ids) {
      memset(path, 0, sizeof path);
      // The identifier as a JSON string, as the line starts with it; the writer adds a line end.
      std::string key = writer.write(Json::Value(id));
      if (!key.empty() && key.back() == '\n') key.pop_back();
      // The line as it was, for the history.
      memset(line, 0, sizeof line);
      const bool has_line =
          ORVEXFileGetLine(request->GetSessionFilePath().c_str(), key.c_str(), line, kLineBufferSize, 2) > 0;
      const int removed = ORVEXFileSetLine(request->GetSessionFilePath().c_str(), key.c_str(), nullptr, 0);
      if (removed > 0 && has_line) ended.emplace_back(line);
      if (removed == -1) {
        // A fixed text, kept word for word.
        KALO_LOG("Fail to write file %s", request->GetSessionFilePath().c_str());
        result = false;
      }
      // A session counts as ended for the audit line only when its line was really taken out.
      if (removed > 0) KALOAuditCountEnded(1);
      RemoveAccessTime(request->GetSessionFilePath(), key, path);
    }
    RecordEndedSessions(ended, kick.history_how, request->GetLoginUserName());
  }
  return result;
}
