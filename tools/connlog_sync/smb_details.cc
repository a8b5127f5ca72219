// Every member is type-checked before it is read and every text bounded, as the rows' reader does; a
// part of the report of another shape gives no detail rather than failing the rows.
#include "smb_details.h"

#include <string.h>

#include <string>

#include "smbstatus_report.h"

namespace kalosync {

namespace {

constexpr size_t kMaxDetailText = 1024;

const Json::Value* Member(const Json::Value& object, const char* key) {
  return object.isObject() ? object.find(key, key + strlen(key)) : nullptr;
}

// The text member key of object, empty when it is missing, no text, holds a NUL or is too long.
std::string Text(const Json::Value& object, const char* key) {
  const Json::Value* value = Member(object, key);
  if (value == nullptr || !value->isString()) return std::string();
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!value->getString(&begin, &end)) return std::string();
  const size_t size = static_cast<size_t>(end - begin);
  if (size > kMaxDetailText || memchr(begin, '\0', size) != nullptr) return std::string();
  return std::string(begin, size);
}

// The "text" of a flags object such as "sharemode" or "oplock".
std::string FlagsText(const Json::Value& object, const char* key) {
  const Json::Value* flags = Member(object, key);
  return flags != nullptr ? Text(*flags, "text") : std::string();
}

// The pid of a "server_id" member as a decimal text, empty when it has none.
std::string PidOf(const Json::Value& object) {
  const Json::Value* server = Member(object, "server_id");
  const Json::Value* pid = server != nullptr ? Member(*server, "pid") : nullptr;
  if (pid == nullptr) return std::string();
  if (pid->isUInt() && pid->asUInt() > 0) return std::to_string(pid->asUInt());
  std::string text = Text(*server, "pid");
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos ||
      text[0] == '0') {
    return std::string();
  }
  return text;
}

Json::Value Cipher(const Json::Value& session, const char* key) {
  Json::Value out(Json::objectValue);
  const Json::Value* value = Member(session, key);
  if (value == nullptr) return Json::Value();
  out["cipher"] = Text(*value, "cipher");
  out["degree"] = Text(*value, "degree");
  return out;
}

void AddSessions(const Json::Value& report, Json::Value* details) {
  const Json::Value* sessions = Member(report, "sessions");
  if (sessions == nullptr || !sessions->isObject()) return;
  for (const Json::Value& session : *sessions) {
    const std::string pid = PidOf(session);
    if (pid.empty()) continue;
    Json::Value entry(Json::objectValue);
    entry["user"] = Text(session, "username");
    entry["dialect"] = Text(session, "session_dialect");
    entry["encryption"] = Cipher(session, "encryption");
    entry["signing"] = Cipher(session, "signing");
    (*details)[pid]["sessions"].append(entry);
  }
}

// The byte-range locks of the report by file and process: locks[path][pid] is an array.
Json::Value LocksByFile(const Json::Value& report) {
  Json::Value out(Json::objectValue);
  const Json::Value* files = Member(report, "byte_range_locks");
  if (files == nullptr || !files->isObject()) return out;
  for (Json::Value::const_iterator it = files->begin(); it != files->end(); ++it) {
    const Json::Value* locks = Member(*it, "locks");
    if (locks == nullptr || !locks->isArray()) continue;
    for (const Json::Value& lock : *locks) {
      const std::string pid = PidOf(lock);
      const Json::Value* start = Member(lock, "start");
      const Json::Value* size = Member(lock, "size");
      if (pid.empty() || start == nullptr || !start->isUInt64() || size == nullptr || !size->isUInt64())
        continue;
      Json::Value& list = out[it.name()][pid];
      if (list.size() >= kMaxSmbLocksPerFile) continue;
      Json::Value entry(Json::objectValue);
      entry["type"] = Text(lock, "type");
      entry["flavour"] = Text(lock, "flavour");
      entry["start"] = start->asUInt64();
      entry["size"] = size->asUInt64();
      list.append(entry);
    }
  }
  return out;
}

// One open of the file at path (its entry in the report: file) by the process pid, with that process's
// locks on it.
Json::Value FileEntry(const std::string& path, const Json::Value& file, const Json::Value& open,
                      const std::string& pid, const Json::Value& locks) {
  Json::Value entry(Json::objectValue);
  entry["path"] = path;
  entry["share_path"] = Text(file, "service_path");
  entry["name"] = Text(file, "filename");
  time_t opened = 0;
  const std::string opened_at = Text(open, "opened_at");
  if (ParseIsoTime(opened_at, &opened)) entry["opened_at"] = static_cast<Json::Int64>(opened);
  entry["access"] = FlagsText(open, "access_mask");
  entry["sharemode"] = FlagsText(open, "sharemode");
  entry["oplock"] = FlagsText(open, "oplock");
  entry["lease"] = FlagsText(open, "lease");
  const Json::Value* held = locks.find(path.data(), path.data() + path.size());
  const Json::Value* mine = held != nullptr ? held->find(pid.data(), pid.data() + pid.size()) : nullptr;
  entry["locks"] = mine != nullptr ? *mine : Json::Value(Json::arrayValue);
  return entry;
}

void AddFiles(const Json::Value& report, Json::Value* details) {
  const Json::Value* files = Member(report, "open_files");
  if (files == nullptr || !files->isObject()) return;
  const Json::Value locks = LocksByFile(report);
  for (Json::Value::const_iterator it = files->begin(); it != files->end(); ++it) {
    const Json::Value* opens = Member(*it, "opens");
    if (opens == nullptr || !opens->isObject()) continue;
    const std::string path = it.name();
    if (path.size() > kMaxDetailText || path.find('\0') != std::string::npos) continue;
    for (const Json::Value& open : *opens) {
      const std::string pid = PidOf(open);
      if (pid.empty()) continue;
      Json::Value& process = (*details)[pid];
      if (process["files"].size() >= kMaxSmbFilesPerProcess) {
        process["files_cut"] = true;
        continue;
      }
      process["files"].append(FileEntry(path, *it, open, pid, locks));
    }
  }
}

}  // namespace

Json::Value SmbDetailsOf(const Json::Value& report) {
  Json::Value details(Json::objectValue);
  AddSessions(report, &details);
  AddFiles(report, &details);
  for (const std::string& pid : details.getMemberNames()) {
    Json::Value& process = details[pid];
    if (!process.isMember("sessions")) process["sessions"] = Json::Value(Json::arrayValue);
    if (!process.isMember("files")) process["files"] = Json::Value(Json::arrayValue);
  }
  return details;
}

}  // namespace kalosync
