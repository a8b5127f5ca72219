// Reading smbstatus's JSON. The reader is jsoncpp in strict mode (no comments, no trailing text, no
// duplicate keys) with a small nesting limit, and every member is type-checked before it is read, so
// no accessor can throw on a hostile report. Texts are kept as the report gives them.
#include "smbstatus_report.h"

#include <json/reader.h>
#include <string.h>

#include <memory>
#include <string>

#include "kalo/kalo_sys.h"
#include "smb_details.h"

namespace kalosync {

namespace {

// A member of object, or null when it is missing or object is no object.
const Json::Value* Member(const Json::Value& object, const char* key) {
  return object.isObject() ? object.find(key, key + strlen(key)) : nullptr;
}

// A text member of object, or null when it is missing, no string or holds a NUL.
const Json::Value* TextMember(const Json::Value& object, const char* key) {
  const Json::Value* value = Member(object, key);
  if (value == nullptr || !value->isString()) return nullptr;
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!value->getString(&begin, &end) || memchr(begin, '\0', static_cast<size_t>(end - begin)) != nullptr) {
    return nullptr;
  }
  return value;
}

// The process ID of a "server_id" object: a decimal text (as Samba writes it) or a number.
bool ServerPid(const Json::Value& tcon, unsigned int* pid) {
  const Json::Value* server = Member(tcon, "server_id");
  const Json::Value* value = server != nullptr ? Member(*server, "pid") : nullptr;
  if (value == nullptr) return false;
  if (value->isUInt() && value->asUInt() > 0) {
    *pid = value->asUInt();
    return true;
  }
  if (!value->isString()) return false;
  const std::string text = value->asString();
  if (text.empty() || text.size() > 10) return false;
  unsigned long long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number == 0 || number > 0xffffffffull) return false;
  *pid = static_cast<unsigned int>(number);
  return true;
}

bool Digits(const std::string& text, size_t at, size_t count, int* value) {
  if (at + count > text.size()) return false;
  int number = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    number = number * 10 + (text[i] - '0');
  }
  *value = number;
  return true;
}

// jsoncpp's error text on one line, its runs of spaces as one.
std::string OneLine(const std::string& errors) {
  std::string reason;
  for (char c : errors) {
    if (c == '\n') c = ' ';
    if (c != ' ' || (!reason.empty() && reason.back() != ' ')) reason += c;
  }
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  return reason;
}

// The report as JSON in *root; false with *error saying why when it is too long or no JSON.
bool ReadReport(const std::string& report, Json::Value* root, std::string* error) {
  if (report.size() > kMaxSmbStatusBytes) {
    *error = "status report larger than " + std::to_string(kMaxSmbStatusBytes) + " bytes";
    return false;
  }
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["stackLimit"] = 32;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(report.data(), report.data() + report.size(), root, &errors)) {
    *error = "status report is no JSON: " + OneLine(errors);
    return false;
  }
  return true;
}

// What one tree connection gives: a row, nothing (IPC$, or its session gone), or a malformed report.
enum class TconRead { kRow, kNone, kMalformed };

// The row of the tree connection tcon named name, its user from sessions; *error says why not when
// the report is malformed.
TconRead ReadTcon(const std::string& name, const Json::Value& tcon, const Json::Value& sessions, ConnRow* row,
                  std::string* error) {
  const std::string label = "tree connection " + name;
  const Json::Value* service = TextMember(tcon, "service");
  const Json::Value* session_id = TextMember(tcon, "session_id");
  const Json::Value* connected_at = TextMember(tcon, "connected_at");
  const Json::Value* machine = TextMember(tcon, "machine");
  time_t connected = 0;
  if (service == nullptr || session_id == nullptr || machine == nullptr) {
    *error = label + " lacks \"service\", \"session_id\" or \"machine\"";
    return TconRead::kMalformed;
  }
  if (!ServerPid(tcon, &row->pid)) {
    *error = label + " has no valid server_id.pid";
    return TconRead::kMalformed;
  }
  if (connected_at == nullptr || !ParseIsoTime(connected_at->asString(), &connected)) {
    *error = label + " has no valid \"connected_at\"";
    return TconRead::kMalformed;
  }
  row->descr = service->asString();
  if (row->descr == "IPC$") return TconRead::kNone;
  const std::string id = session_id->asString();
  const Json::Value* session = sessions.find(id.data(), id.data() + id.size());
  // smbstatus reads sessions and tree connections one after the other; a session that ended in
  // between leaves its tree connections behind for a moment.
  if (session == nullptr) return TconRead::kNone;
  const Json::Value* username = TextMember(*session, "username");
  if (username == nullptr) {
    *error = "session " + id + " has no \"username\"";
    return TconRead::kMalformed;
  }
  row->who = username->asString();
  row->from = machine->asString();
  row->time = LocalTimeText(connected);
  if (row->time.empty()) {
    *error = label + " has a connect time out of range";
    return TconRead::kMalformed;
  }
  row->type = KALO_CONN_CIFS;
  return TconRead::kRow;
}

FeedResult Parse(const std::string& report) {
  Json::Value root;
  std::string error;
  if (!ReadReport(report, &root, &error)) return Malformed(error);
  if (!root.isObject()) return Malformed("status report is no JSON object");
  const Json::Value* sessions = Member(root, "sessions");
  const Json::Value* tcons = Member(root, "tcons");
  if (sessions == nullptr || !sessions->isObject() || tcons == nullptr || !tcons->isObject()) {
    return Malformed("status report without \"sessions\" and \"tcons\" objects");
  }
  FeedResult result;
  for (Json::Value::const_iterator it = tcons->begin(); it != tcons->end(); ++it) {
    ConnRow row;
    const TconRead read = ReadTcon(it.name(), *it, *sessions, &row, &error);
    if (read == TconRead::kMalformed) return Malformed(error);
    if (read == TconRead::kRow) result.rows.push_back(std::move(row));
  }
  result.details = SmbDetailsOf(root);
  return result;
}

// "YYYY-MM-DDTHH:MM:SS" at the start of text into *tm, each field in its range.
bool ReadDateAndTime(const std::string& text, struct tm* tm) {
  int year, month, day, hour, minute, second;
  if (!Digits(text, 0, 4, &year) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, &month) ||
      text[7] != '-' || !Digits(text, 8, 2, &day) || text[10] != 'T' || !Digits(text, 11, 2, &hour) ||
      text[13] != ':' || !Digits(text, 14, 2, &minute) || text[16] != ':' || !Digits(text, 17, 2, &second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  tm->tm_year = year - 1900;
  tm->tm_mon = month - 1;
  tm->tm_mday = day;
  tm->tm_hour = hour;
  tm->tm_min = minute;
  tm->tm_sec = second;
  return true;
}

// Past an optional fraction of a second ".digits" at *at; false for a dot without digits.
bool SkipFraction(const std::string& text, size_t* at) {
  if (*at >= text.size() || text[*at] != '.') return true;
  const size_t digits_start = ++*at;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') ++*at;
  return *at != digits_start;
}

// The zone at *at, "Z" or "+HH:MM" / "-HHMM", as seconds east of UTC, and *at past it.
bool ReadZone(const std::string& text, size_t* at, long* offset) {
  if (*at < text.size() && text[*at] == 'Z') {
    ++*at;
    *offset = 0;
    return true;
  }
  if (*at >= text.size() || (text[*at] != '+' && text[*at] != '-')) return false;
  const int sign = text[*at] == '-' ? -1 : 1;
  int off_hours, off_minutes;
  if (!Digits(text, *at + 1, 2, &off_hours)) return false;
  *at += 3;
  if (*at < text.size() && text[*at] == ':') ++*at;
  if (!Digits(text, *at, 2, &off_minutes) || off_hours > 23 || off_minutes > 59) return false;
  *at += 2;
  *offset = sign * (off_hours * 3600L + off_minutes * 60L);
  return true;
}

}  // namespace

bool ParseIsoTime(const std::string& text, time_t* out) {
  struct tm tm = {};
  size_t at = 19;
  long offset = 0;
  if (!ReadDateAndTime(text, &tm) || !SkipFraction(text, &at) || !ReadZone(text, &at, &offset) ||
      at != text.size()) {
    return false;
  }
  const time_t utc = timegm(&tm);
  if (utc == static_cast<time_t>(-1)) return false;
  *out = utc - offset;
  return true;
}

FeedResult ParseSmbStatusReport(const std::string& report) {
  // jsoncpp reports some failures by throwing (e.g. running out of memory on a hostile report).
  try {
    return Parse(report);
  } catch (const std::exception& e) {
    return Malformed(std::string("status report cannot be read: ") + e.what());
  }
}

}  // namespace kalosync
