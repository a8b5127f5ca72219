// The module's privileged steps through the root service: ending the server processes of listed
// connections and removing web sessions, for a web process that may neither signal another user's
// processes nor write the session file. The service does the checks and the signals itself; these calls
// only pack the rows and read back how it went, trusting no count the answer cannot hold.
#include <string.h>

#include "err.h"
#include "kalo/conn_types.h"
#include "kalo/kalo_history.h"
#include "kalo/root_service.h"
#include "root_service_ask.h"

namespace {

using kalosys::JsonHeld;

json_object* Text(const char* text) { return json_object_new_string(text != nullptr ? text : ""); }

json_object* Row(const KALO_CURCONN& record) {
  json_object* row = json_object_new_object();
  if (row == nullptr) return nullptr;
  json_object_object_add(row, "pid", json_object_new_int64(record.pid));
  json_object_object_add(row, "type", json_object_new_string(kalo::ShownConnTypeName(record.type)));
  json_object_object_add(row, "who", Text(record.who));
  json_object_object_add(row, "from", Text(record.from));
  json_object_object_add(row, "time", Text(record.time));
  json_object_object_add(row, "descr", Text(record.descr));
  return row;
}

// A member of the answer that is a whole number from 0 to most, or -1.
long long CountIn(json_object* answer, const char* name, long long most) {
  json_object* member = nullptr;
  if (!json_object_object_get_ex(answer, name, &member) || !json_object_is_type(member, json_type_int))
    return -1;
  const long long value = json_object_get_int64(member);
  return value >= 0 && value <= most ? value : -1;
}

int EndProcesses(const KALO_CURCONN* records, int count, int* gone, int how) {
  JsonHeld request(json_object_new_object());
  json_object* rows = json_object_new_array();
  if (request.object == nullptr || rows == nullptr) {
    json_object_put(rows);
    return KALO_FAIL(ORVEX_ERR_NOMEM);
  }
  json_object_object_add(request.object, "rows", rows);
  json_object_object_add(request.object, "how", json_object_new_int(how));
  for (int i = 0; i < count; ++i) {
    json_object* row = Row(records[i]);
    if (row == nullptr || json_object_array_add(rows, row) != 0) return KALO_FAIL(ORVEX_ERR_NOMEM);
  }
  JsonHeld answer;
  if (kalosys::AskRootService("end_processes", request.object, &answer) != 0) return -1;
  json_object* flags = nullptr;
  const long long ended = CountIn(answer.object, "ended", count);
  if (ended < 0 || !json_object_object_get_ex(answer.object, "gone", &flags) ||
      !json_object_is_type(flags, json_type_array) ||
      json_object_array_length(flags) != static_cast<size_t>(count)) {
    return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  for (int i = 0; i < count; ++i) {
    if (!json_object_is_type(json_object_array_get_idx(flags, i), json_type_boolean)) {
      return KALO_FAIL(ORVEX_ERR_INVALID);
    }
  }
  for (int i = 0; i < count; ++i)
    gone[i] = json_object_get_boolean(json_object_array_get_idx(flags, i)) ? 1 : 0;
  return static_cast<int>(ended);
}

// The service removes at most one line per id; a larger count is no answer to this request.
int EndWebSessions(const char* const* ids, int count, int how) {
  JsonHeld request(json_object_new_object());
  json_object* list = json_object_new_array();
  if (request.object == nullptr || list == nullptr) {
    json_object_put(list);
    return KALO_FAIL(ORVEX_ERR_NOMEM);
  }
  json_object_object_add(request.object, "ids", list);
  json_object_object_add(request.object, "how", json_object_new_int(how));
  for (int i = 0; i < count; ++i) {
    json_object* id = json_object_new_string(ids[i]);
    if (id == nullptr || json_object_array_add(list, id) != 0) return KALO_FAIL(ORVEX_ERR_NOMEM);
  }
  JsonHeld answer;
  if (kalosys::AskRootService("end_web_sessions", request.object, &answer) != 0) return -1;
  const long long removed = CountIn(answer.object, "removed", count);
  return removed >= 0 ? static_cast<int>(removed) : KALO_FAIL(ORVEX_ERR_INVALID);
}

}  // namespace

extern "C" int KALOServiceEndProcesses(const KALO_CURCONN* records, int count, int* gone) {
  return KALOServiceEndProcessesAs(records, count, gone, KALO_HISTORY_KICKED);
}

extern "C" int KALOServiceEndProcessesAs(const KALO_CURCONN* records, int count, int* gone, int how) {
  if (how != KALO_HISTORY_KICKED && how != KALO_HISTORY_DISABLED) return KALO_FAIL(ORVEX_ERR_INVALID);
  if (count < 0 || (count > 0 && (records == nullptr || gone == nullptr)))
    return KALO_FAIL(ORVEX_ERR_INVALID);
  for (int i = 0; i < count; ++i) gone[i] = 0;
  if (count == 0) return 0;
  return kalosys::NoThrow([&] {
    const int ended = EndProcesses(records, count, gone, how);
    if (ended < 0) memset(gone, 0, sizeof(int) * static_cast<size_t>(count));
    return ended;
  });
}

extern "C" int KALOServiceEndWebSessions(const char* const* ids, int count) {
  return KALOServiceEndWebSessionsAs(ids, count, KALO_HISTORY_KICKED);
}

extern "C" int KALOServiceEndWebSessionsAs(const char* const* ids, int count, int how) {
  if (how != KALO_HISTORY_KICKED && how != KALO_HISTORY_DISABLED) return KALO_FAIL(ORVEX_ERR_INVALID);
  if (count < 0 || (count > 0 && ids == nullptr)) return KALO_FAIL(ORVEX_ERR_INVALID);
  for (int i = 0; i < count; ++i) {
    if (ids[i] == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  if (count == 0) return 0;
  return kalosys::NoThrow([&] { return EndWebSessions(ids, count, how); });
}
