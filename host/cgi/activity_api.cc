// The audit trail is read with open(O_NOFOLLOW | O_NONBLOCK), fstat and pread from the end of each
// file, so a link, a FIFO or a device is refused and a log of any size costs at most the window.
#include "host/cgi/activity_api.h"

#include <errno.h>
#include <fcntl.h>
#include <json/reader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "host/cgi/accounts_api.h"
#include "host/cgi/cgi_errors.h"
#include "host/host_log.h"
#include "host/param_value.h"
#include "kalo/call_rules.h"
#include "kalo/state_file.h"

namespace kalocgi {

namespace {

constexpr int kErrorNotAdmin = 105;
constexpr size_t kMaxText = 256;
constexpr Json::ArrayIndex kMaxUsers = 32;

// The last budget bytes of the regular file path, from the start of a line: a first line cut by the
// window is dropped. *whole is false when the file holds more than the window. A missing file is empty.
bool ReadTail(const std::string& path, size_t budget, std::string* text, bool* whole) {
  text->clear();
  *whole = true;
  struct stat st;
  const int fd = kalo::OpenStateFile(AT_FDCWD, path.c_str(), O_RDONLY, 0, &st);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    if (errno == EISDIR || errno == EINVAL) {
      KALO_HOST_LOG("Fail to read file %s (not a regular file: refused)", path.c_str());
    } else {
      KALO_HOST_LOG("Fail to open file %s", path.c_str());
    }
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  const size_t want = size < budget ? size : budget;
  const off_t from = static_cast<off_t>(size - want);
  text->resize(want);
  size_t got = 0;
  while (got < want) {
    const ssize_t n = pread(fd, &(*text)[got], want - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text->resize(got);
  if (from > 0) {
    *whole = false;
    const size_t end = text->find('\n');
    text->erase(0, end == std::string::npos ? text->size() : end + 1);
  }
  return true;
}

// Appends the non-empty lines of text, last first.
void AppendNewestFirst(const std::string& text, std::vector<std::string>* lines) {
  size_t end = text.size();
  while (end > 0) {
    const size_t start = text.rfind('\n', end - 1);
    const size_t begin = start == std::string::npos ? 0 : start + 1;
    if (end > begin) lines->push_back(text.substr(begin, end - begin));
    if (start == std::string::npos) break;
    end = start;
  }
}

void CopyText(const Json::Value& line, const char* name, Json::Value* item) {
  const Json::Value& value = line[name];
  if (value.isString() && value.asString().size() <= kMaxText) (*item)[name] = value.asString();
}

void CopyCount(const Json::Value& line, const char* name, Json::Value* item) {
  const Json::Value& value = line[name];
  if (value.isIntegral() && value.asLargestInt() >= 0) (*item)[name] = value.asLargestInt();
}

// What the call acted on, as far as it is no secret: the named accounts, or how many connections.
void CopyAsked(const Json::Value& asked, Json::Value* item) {
  if (!asked.isObject()) return;
  const Json::Value& users = asked["users"];
  if (users.isArray()) {
    Json::Value names(Json::arrayValue);
    for (const Json::Value& user : users) {
      if (names.size() >= kMaxUsers) break;
      if (user.isString() && user.asString().size() <= kMaxText) names.append(user.asString());
    }
    (*item)["users"] = names;
  }
  Json::ArrayIndex connections = 0;
  bool asked_connections = false;
  for (const char* name : {"service_conn", "http_conn"}) {
    if (asked[name].isArray()) {
      connections += asked[name].size();
      asked_connections = true;
    }
  }
  if (asked_connections) (*item)["connections"] = connections;
}

bool ReadParams(const FormFields& params, int* start, int* limit) {
  // Not static: the table holds this call's pointers, and a long-lived process serves many calls.
  const struct {
    const char* name;
    int* value;
    int least;
    int most;
  } fields[] = {{"start", start, 0, 1 << 30}, {"limit", limit, 1, kMaxActivityLimit}};
  for (const auto& field : fields) {
    const auto param = params.find(field.name);
    if (param == params.end()) continue;
    const Json::Value value = kalohost::ParseParamValue(param->second);
    if (!value.isInt() || value.asInt() < field.least || value.asInt() > field.most) return false;
    *field.value = value.asInt();
  }
  return true;
}

void List(const FormFields& params, const std::string& root, HostAnswer* answer) {
  int start = 0, limit = 50;
  if (!ReadParams(params, &start, &limit)) return AnswerError(answer, kErrorBadParameter);
  std::vector<std::string> lines;
  size_t budget = kActivityWindowBytes;
  bool complete = true;
  for (const char* name : {"/var/audit.log", "/var/audit.log.1"}) {
    std::string text;
    bool whole = true;
    if (budget == 0) {
      // The window is full; whatever the older file holds lies beyond it.
      struct stat st;
      if (lstat((root + name).c_str(), &st) == 0 && st.st_size > 0) complete = false;
      break;
    }
    if (!ReadTail(root + name, budget, &text, &whole)) return AnswerError(answer, kErrorFailed);
    budget -= std::min(budget, text.size());
    if (!whole) {
      complete = false;
      budget = 0;
    }
    AppendNewestFirst(text, &lines);
  }
  Json::Value items(Json::arrayValue);
  const size_t end = std::min(lines.size(), static_cast<size_t>(start) + static_cast<size_t>(limit));
  for (size_t i = static_cast<size_t>(start); i < end; ++i) {
    Json::Value item = ActivityItem(lines[i]);
    if (item.isNull()) {
      item = Json::Value(Json::objectValue);
      item["unreadable"] = true;
    }
    items.append(item);
  }
  Json::Value data(Json::objectValue);
  data["items"] = items;
  data["total"] = static_cast<Json::UInt64>(lines.size());
  data["start"] = start;
  data["complete"] = complete;
  answer->response.SetSuccess(data);
}

}  // namespace

Json::Value ActivityItem(const std::string& line) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string errors;
  if (!reader->parse(line.data(), line.data() + line.size(), &parsed, &errors) || !parsed.isObject()) {
    return Json::Value();
  }
  Json::Value item(Json::objectValue);
  for (const char* name : {"time", "caller", "client", "through", "api", "method", "minute"}) {
    CopyText(parsed, name, &item);
  }
  for (const char* name : {"ended", "calls_without_session"}) CopyCount(parsed, name, &item);
  if (parsed["code"].isIntegral()) item["code"] = parsed["code"].asLargestInt();
  if (parsed.isMember("locked_out")) item["locked_out"] = true;
  CopyAsked(parsed["asked"], &item);
  return item;
}

void ServeActivity(const std::string& method, const FormFields& params, const Caller& caller,
                   const std::string& root, HostAnswer* answer) {
  if (!kalo::MayCall(kalo::kActivityApi, method, caller.is_admin)) return AnswerError(answer, kErrorNotAdmin);
  if (method == "list") return List(params, root, answer);
  AnswerError(answer, kErrorNoSuchMethod);
}

}  // namespace kalocgi
