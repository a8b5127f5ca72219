// The system library's calls answered from fake::Sys(). Arrays are laid out as the real library lays
// them out (records and texts in one malloc block), so the module's single free is exercised too.
#include "fake_syslib.h"

#include <json-c/json.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <algorithm>

namespace fake {

// Function-local static, so the table is built on the first call and every double in the file
// reads and writes the same instance through the reference.
SysTable& Sys() {
  static SysTable table;
  return table;
}

void Reset() {
  // The two values are copied out before the table is replaced and put back afterwards.
  // bundles_alive must survive because a StringBundle that is still alive lowers it in its
  // destructor; starting again from a fresh count would leave the balance one too low for each
  // such bundle.
  std::map<std::string, std::string> texts = Sys().texts;
  int bundles_alive = Sys().bundles_alive;
  Sys() = SysTable();
  Sys().texts = texts;
  Sys().bundles_alive = bundles_alive;
}

// Plain substring search over lines stored as "priority text", so the searched text may include
// the priority number. An empty text matches as soon as anything has been logged.
bool Logged(const std::string& text) {
  for (const std::string& line : Sys().syslog)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

namespace {

// Records first, texts after them, in one block.
int PackRecords(const std::vector<Record>& in, KALO_CURCONN** out) {
  // With nothing to pack, *out is left untouched and no block is allocated, so a caller must not
  // rely on the pointer after a result of 0.
  if (in.empty()) return 0;
  size_t bytes = in.size() * sizeof(KALO_CURCONN);
  // The 4 is one terminating NUL for each of the four texts: lengths 5, 2, 3 and 0 need 10 + 4 =
  // 14 bytes behind the record array.
  for (const Record& r : in) bytes += r.time.size() + r.from.size() + r.who.size() + r.descr.size() + 4;
  char* block = static_cast<char*>(malloc(bytes));
  KALO_CURCONN* records = reinterpret_cast<KALO_CURCONN*>(block);
  char* text = block + in.size() * sizeof(KALO_CURCONN);
  // Copies s with its NUL to the current end of the texts and returns where it starts. text is
  // captured by reference, so each call moves on: after a 5-character text the next one begins 6
  // bytes later. The bytes consumed must match the sum computed for malloc above.
  auto put = [&text](const std::string& s) {
    char* start = text;
    memcpy(text, s.c_str(), s.size() + 1);
    text += s.size() + 1;
    return start;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    records[i].pid = in[i].pid;
    records[i].time = put(in[i].time);
    records[i].from = put(in[i].from);
    records[i].who = put(in[i].who);
    records[i].descr = put(in[i].descr);
    records[i].type = in[i].type;
  }
  *out = records;
  return static_cast<int>(in.size());
}

// json-c runs this when the last reference to a record is dropped, which balances the increment in
// KaloCgiJsonRecordInit; a record that is never put stays counted.
void RecordFreed(json_object*, void*) { --Sys().records_alive; }

}  // namespace
}  // namespace fake

using fake::Sys;

extern "C" {

// Takes the place of the C library's syslog and stores the formatted line behind the decimal
// priority, so LOG_ERR (3) with "no user" becomes "3 no user". Text beyond 8191 characters is cut
// by vsnprintf.
void syslog(int priority, const char* format, ...) {
  char line[8192];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Sys().syslog.push_back(std::to_string(priority) + " " + line);
}

// One slot shared by the whole double. KALOUserGet and KALOUserSet write it when they fail, and a
// later success does not clear it.
int ORVEXErrGet(void) { return Sys().last_error; }
void ORVEXErrSetEx(int code, const char*, int) { Sys().last_error = code; }

int KALOCurConnGet(KALO_CURCONN** records) {
  // Counted before the failure check, so calls that are told to fail show up too; on failure
  // *records is not written.
  ++Sys().cur_conn_calls;
  if (Sys().cur_conn_result < 0) return Sys().cur_conn_result;
  return fake::PackRecords(Sys().cur_conn, records);
}

// The double keeps no fold: the module folds the records above itself, as on an older log.
int KALOCurConnFoldOpen(KALO_CURCONN_FOLD** fold, long long* total) {
  *fold = nullptr;
  *total = 0;
  return 0;
}
// KALOCurConnFoldOpen only ever hands out a null fold, so there is nothing to read: the result is
// a failure, with *rows nulled so that a caller's free of it does nothing.
int KALOCurConnFoldRead(KALO_CURCONN_FOLD*, int, int, long long, int, KALO_CURCONN** rows) {
  *rows = nullptr;
  return -1;
}
int KALOCurConnFoldKeepOwner(KALO_CURCONN_FOLD*, const char*, long long* total) {
  *total = 0;
  return -1;
}
int KALOCurConnFoldReadMatching(KALO_CURCONN_FOLD*, const char*, KALO_CURCONN** rows) {
  *rows = nullptr;
  return -1;
}
void KALOCurConnFoldClose(KALO_CURCONN_FOLD*) {}

int KALOCgiLoginUserCurrentLog(const char* path, KALO_CURCONN** records) {
  ++Sys().login_log_calls;
  // A null path is recorded as "", since a std::string cannot be assigned from a null pointer.
  Sys().login_log_path = path ? path : "";
  if (Sys().login_log_result < 0) return Sys().login_log_result;
  return fake::PackRecords(Sys().login_log, records);
}

int KALOCurConnAdd(const KALO_CURCONN*) { return -1; }
int KALOCurConnAddList(const KALO_CURCONN*, int) { return -1; }
int KALOCurConnRemove(unsigned int) { return -1; }
int KALOCurConnPrune(void) { return -1; }
const char* KALORootDir(void) { return "/nonexistent-fake-root"; }

// Each path holds a single line. No entry gives get_line_missing, a line that does not start with
// key gives 0, and a match gives 1 with the whole line copied, key included. For "user=bob", key
// "user=" yields "user=bob", while key "host=" yields 0 and leaves the buffer alone.
int ORVEXFileGetLine(const char* path, const char* key, char* buffer, int size, int) {
  Sys().get_line_paths.push_back(path);
  auto it = Sys().lines.find(path);
  if (it == Sys().lines.end()) return Sys().get_line_missing;
  if (it->second.compare(0, strlen(key), key) != 0) return 0;
  snprintf(buffer, size, "%s", it->second.c_str());
  return 1;
}

// Only the path and key are recorded; the new value is not stored, so a later ORVEXFileGetLine
// still answers the old line. Failure is chosen by key and applies after the call has been
// recorded.
int ORVEXFileSetLine(const char* path, const char* key, const char*, int) {
  Sys().set_line_calls.push_back({path, key});
  return Sys().set_line_fails.count(key) ? -1 : 1;
}

// Three answers: -1 when the PID has no command line in the table, otherwise 1 or 0 for whether
// text occurs anywhere in it.
int ORVEXProcCmdlineHasStr(int pid, int, const char* text) {
  auto it = Sys().cmdlines.find(pid);
  if (it == Sys().cmdlines.end()) return -1;
  return it->second.find(text) != std::string::npos ? 1 : 0;
}

// ASCII and the Latin-1 lower-case letters (U+00E0..U+00FE but U+00F7), enough for the tests.
int ORVEXUnicodeUTF8StrUpper(const char* text, char* buffer, int size) {
  ++Sys().upper_calls;
  if (Sys().upper_fails.count(text)) return -1;
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    // 0xC3 leads the two-byte forms of U+00C0..U+00FF, whose upper case lies 0x20 lower: C3 A9 (é)
    // becomes C3 89 (É). Reading p[1] stays inside the string, because at the end it is the NUL,
    // which fails the range test.
    if (*p == 0xC3 && p[1] >= 0xA0 && p[1] <= 0xBE && p[1] != 0xB7) {
      out += '\xC3';
      out += static_cast<char>(p[1] - 0x20);
      ++p;
    } else {
      out += static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 32 : *p);
    }
  }
  // The NUL must fit as well: "abc" needs size 4 and returns 3, while size 3 returns -1 with the
  // buffer unwritten.
  if (static_cast<int>(out.size()) + 1 > size) return -1;
  memcpy(buffer, out.c_str(), out.size() + 1);
  return static_cast<int>(out.size());
}

int KaloCgiInit(const char*, KALO_CGI_CONTEXT* context) {
  memset(context, 0, sizeof *context);
  context->critical_section_key = Sys().critical_section_key;
  return 0;
}

int KaloCgiBeginCriticalSection(int key, int timeout_ms) {
  ++Sys().begin_calls;
  Sys().begin_keys.push_back(key);
  Sys().begin_timeouts.push_back(timeout_ms);
  // Only a successful begin opens a section, whereas KaloCgiEndCriticalSection lowers the count
  // unconditionally. A balanced run therefore ends where it began, and an end after a failed begin
  // shows as one too few.
  if (Sys().begin_result >= 0) ++Sys().open_sections;
  return Sys().begin_result;
}

int KaloCgiEndCriticalSection(int) {
  ++Sys().end_calls;
  --Sys().open_sections;
  return 0;
}

// Parses "{" + line + "}" as the real reader does: one member whose value has "user" and "client".
int KaloCgiJsonRecordInit(json_object** record, const char* line) {
  // *record is input as well as output: it must be null or an owned record on entry. The old
  // record is released even when the new line turns out to be bad.
  if (*record) json_object_put(*record);
  *record = nullptr;
  if (Sys().bad_record_lines.count(line)) return 0;
  std::string text = std::string("{") + line + "}";
  json_object* obj = json_tokener_parse(text.c_str());
  // Exactly one member is required, so an empty line, which parses as "{}", is refused, and so is
  // a line with two different keys.
  if (!obj || !json_object_is_type(obj, json_type_object) || json_object_object_length(obj) != 1) {
    if (obj) json_object_put(obj);
    return 0;
  }
  ++Sys().records_alive;
  // The delete hook is attached only to records that are handed out, so rejected objects never
  // touch records_alive.
  json_object_set_userdata(obj, nullptr, fake::RecordFreed);
  *record = obj;
  return 1;
}

int KaloCgiJsonRecordParse(json_object* record, const char** from, const char** user, const char** id,
                           const char**, const char**) {
  if (!record) return 0;
  // Returns during the first pass, as a record has one member. The outputs are set only after both
  // strings have been checked, and they point into the record, so they die with its last
  // reference. The two unnamed outputs are not written.
  json_object_object_foreach(record, key, value) {
    json_object *u, *c;
    if (!json_object_object_get_ex(value, "user", &u) || !json_object_object_get_ex(value, "client", &c) ||
        !json_object_is_type(u, json_type_string) || !json_object_is_type(c, json_type_string))
      return 0;
    *from = json_object_get_string(c);
    *user = json_object_get_string(u);
    *id = key;
    return 1;
  }
  return 0;
}

ORVEX_MRESULT* ORVEXMResultAlloc(void) {
  if (Sys().mresult_alloc_fails) return nullptr;
  ORVEX_MRESULT* result = static_cast<ORVEX_MRESULT*>(calloc(1, sizeof(ORVEX_MRESULT)));
  // calloc would leave 0, which is the index of a first element; -1 stands apart from every index.
  result->failed_index = -1;
  return result;
}
void ORVEXMResultFree(ORVEX_MRESULT* result) { free(result); }

ORVEX_SZLIST* ORVEXSzListAlloc(int capacity) {
  if (Sys().szlist_alloc_fails) return nullptr;
  ORVEX_SZLIST* list = static_cast<ORVEX_SZLIST*>(calloc(1, sizeof(ORVEX_SZLIST)));
  list->capacity = capacity;
  list->items = static_cast<char**>(calloc(capacity, sizeof(char*)));
  return list;
}

// Grows by replacing the list, as the real one may, so a caller that keeps the old pointer is caught.
int ORVEXSzListPush(ORVEX_SZLIST** list, const char* text) {
  if (Sys().szlist_push_fails) return -1;
  ORVEX_SZLIST* old = *list;
  ORVEX_SZLIST* grown = static_cast<ORVEX_SZLIST*>(calloc(1, sizeof(ORVEX_SZLIST)));
  // Capacity rises only when the list is full: count 2 of 2 gives 3, count 1 of 4 stays 4.
  grown->capacity = std::max(old->capacity, old->count + 1);
  grown->count = old->count;
  grown->items = static_cast<char**>(calloc(grown->capacity, sizeof(char*)));
  // The text pointers move to the new array, so only the old array and struct are freed below;
  // freeing the texts too would leave the new list dangling.
  memcpy(grown->items, old->items, old->count * sizeof(char*));
  free(old->items);
  free(old);
  grown->items[grown->count++] = strdup(text);
  *list = grown;
  return grown->count;
}

void ORVEXSzListFree(ORVEX_SZLIST* list) {
  if (!list) return;
  for (int i = 0; i < list->count; ++i) free(list->items[i]);
  free(list->items);
  free(list);
}

// A failure returns -1 with ORVEX_ERR_DB set and *record unwritten. An unknown name is no error: 0
// with a null record. A found user is a fresh zero-filled copy that the caller owns and gives to
// KALOUserFree, which keeps users_alive balanced.
int KALOUserGet(const char* name, KALO_USER** record) {
  Sys().user_get_calls.push_back(name);
  if (Sys().user_get_fails.count(name)) {
    Sys().last_error = ORVEX_ERR_DB;
    return -1;
  }
  auto it = Sys().users.find(name);
  if (it == Sys().users.end()) {
    *record = nullptr;
    return 0;
  }
  KALO_USER* user = static_cast<KALO_USER*>(calloc(1, sizeof(KALO_USER)));
  snprintf(user->name, sizeof user->name, "%s", name);
  user->is_admin = it->second.admin;
  user->disabled = it->second.disabled;
  ++Sys().users_alive;
  *record = user;
  return 0;
}

int KALOUserSet(char** names, KALO_USER** records, int count, ORVEX_MRESULT**) {
  fake::UserSetCall call;
  for (int i = 0; i < count; ++i) {
    call.names.push_back(names[i]);
    call.disabled.push_back(records[i]->disabled);
  }
  // Recorded before the configured failure is applied, so a test sees the attempt even though the
  // users table then stays unchanged.
  Sys().user_set_calls.push_back(call);
  if (Sys().user_set_result < 0) {
    Sys().last_error = Sys().user_set_error;
    return Sys().user_set_result;
  }
  // Only the disabled flag is taken over from the records. The map's operator[] creates a name it
  // does not hold, so a later KALOUserGet would find it.
  for (int i = 0; i < count; ++i) Sys().users[names[i]].disabled = records[i]->disabled;
  return 0;
}

void KALOUserFree(KALO_USER* record) {
  if (!record) return;
  --Sys().users_alive;
  free(record);
}

void KALOAuditCountEnded(int n) {
  if (n > 0) Sys().audit_ended += n;
}

int KALORootServiceInUse(void) { return Sys().root_service_in_use ? 1 : 0; }

int KALOServiceEndProcesses(const KALO_CURCONN* records, int count, int* gone) {
  return KALOServiceEndProcessesAs(records, count, gone, KALO_HISTORY_KICKED);
}

int KALOHistoryRecordEnds(const KALO_CURCONN* records, int count, int how, const char* by) {
  for (int i = 0; i < count; ++i) {
    const KALO_CURCONN& r = records[i];
    // Null texts are turned into "" and all are copied, so the entry stays valid after the caller
    // frees its records.
    Sys().history_ends.push_back({{r.pid, r.time != nullptr ? r.time : "", r.from != nullptr ? r.from : "",
                                   r.who != nullptr ? r.who : "", r.descr != nullptr ? r.descr : "", r.type},
                                  how,
                                  by != nullptr ? by : ""});
  }
  return Sys().history_result < 0 ? Sys().history_result : count;
}

int KALOServiceEndProcessesAs(const KALO_CURCONN* records, int count, int* gone, int how) {
  Sys().end_processes_how.push_back(how);
  std::vector<fake::Record> sent;
  for (int i = 0; i < count; ++i) {
    const KALO_CURCONN& r = records[i];
    sent.push_back({r.pid, r.time != nullptr ? r.time : "", r.from != nullptr ? r.from : "",
                    r.who != nullptr ? r.who : "", r.descr != nullptr ? r.descr : "", r.type});
    // Every slot of gone is written. With PID 7 in end_processes_gone, records 7 and 8 give 1 and
    // 0; with a negative result both give 0.
    gone[i] = Sys().end_processes_result >= 0 && Sys().end_processes_gone.count(r.pid) != 0 ? 1 : 0;
  }
  Sys().end_processes_calls.push_back(sent);
  return Sys().end_processes_result;
}

int KALOServiceEndWebSessions(const char* const* ids, int count) {
  return KALOServiceEndWebSessionsAs(ids, count, KALO_HISTORY_KICKED);
}

int KALOHistoryRecordWebSessions(const char* const* lines, int count, int how, const char* by) {
  for (int i = 0; i < count; ++i) Sys().history_web_ends.push_back({lines[i], how, by != nullptr ? by : ""});
  return Sys().history_result < 0 ? Sys().history_result : count;
}

int KALOServiceEndWebSessionsAs(const char* const* ids, int count, int how) {
  Sys().end_web_sessions_how.push_back(how);
  // Builds the list of strings from the pointer range, copying each id, so no entry may be null.
  Sys().end_web_sessions_calls.emplace_back(ids, ids + count);
  return Sys().end_web_sessions_result;
}

int KALOUserAdd(const char*, int, const char*) { return -1; }
int KALOUserCheckPassword(const char*, const char*) { return -1; }
int KALOUserEnum(void (*)(const KALO_USER*, void*), void*) { return -1; }

}  // extern "C"

struct StringBundle::Impl {
  std::vector<std::string> sections;
};

StringBundle::StringBundle(const char* s1, const char* s2, const char* s3, const char* s4, const char* s5,
                           const char* s6)
    : impl_(new Impl) {
  for (const char* s : {s1, s2, s3, s4, s5, s6})
    if (s) impl_->sections.push_back(s);
  ++Sys().bundles_alive;
  ++Sys().bundles_made;
}

StringBundle::~StringBundle() {
  --Sys().bundles_alive;
  delete impl_;
}

// Texts are interned so that they outlive a Reset(), as the module keeps its column titles for good.
const char* StringBundle::Text(const char* key, const char* def) {
  // Set nodes do not move when others are inserted, so pointers returned earlier stay valid.
  static std::set<std::string> interned;
  auto it = Sys().texts.find(key);
  if (it != Sys().texts.end()) return interned.insert(it->second).first->c_str();
  // Without an entry in texts the caller's own pointer comes back: def, or key when def is null or
  // empty.
  return def && *def ? def : key;
}

namespace WebUtils {
// The five HTML specials only; the real library also replaces invalid UTF-8.
std::string EncodeHtml(const std::string& text, bool) {
  std::string out;
  // One pass over the input, so added entities are not encoded again, but entities already in the
  // text are: "&lt;" becomes "&amp;lt;".
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}
}  // namespace WebUtils
