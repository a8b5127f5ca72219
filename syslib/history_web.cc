// Web sessions into the history: a session line, read as the session file's reader reads it, is a
// connection of type HTTP/HTTPS whose process is the login counter, started at its login time, from its
// client, with its agent as resource, as the connections' listing shows it.
#include <json-c/json.h>
#include <string.h>

#include <string>
#include <vector>

#include "cgi_record.h"
#include "err.h"
#include "kalo/kalo_history.h"
#include "time_text.h"

namespace {

struct WebRow {
  unsigned int pid = 0;
  std::string time, from, who, descr;
};

// The row of a session line; false for a line that is no record.
bool RowOf(const char* line, WebRow* row) {
  json_object* record = kalosys::ParseSessionLine(line, strlen(line));
  if (record == nullptr) return false;
  kalosys::SessionFields fields;
  const bool ok = kalosys::GetSessionFields(record, &fields);
  if (ok) {
    row->who = fields.user;
    row->from = fields.client;
    if (fields.seq != nullptr && json_object_is_type(fields.seq, json_type_int)) {
      row->pid = static_cast<unsigned int>(json_object_get_int64(fields.seq));
    }
    if (fields.agent != nullptr && json_object_is_type(fields.agent, json_type_string)) {
      row->descr = json_object_get_string(fields.agent);
    }
    char text[kalosys::kTimeTextSize] = "";
    if (fields.login_time != nullptr && json_object_is_type(fields.login_time, json_type_int) &&
        kalosys::FormatLocalTime(static_cast<time_t>(json_object_get_int64(fields.login_time)), text) == 0) {
      row->time = text;
    }
  }
  json_object_put(record);
  return ok;
}

int RecordLines(const char* const* lines, int count, int how, const char* by) {
  if (count < 0 || (count > 0 && lines == nullptr)) return KALO_FAIL(ORVEX_ERR_INVALID);
  std::vector<WebRow> rows;
  for (int i = 0; i < count; ++i) {
    WebRow row;
    if (lines[i] != nullptr && RowOf(lines[i], &row)) rows.push_back(std::move(row));
  }
  std::vector<KALO_CURCONN> records;
  for (WebRow& row : rows) {
    records.push_back(KALO_CURCONN{row.pid, row.time.empty() ? nullptr : &row.time[0], &row.from[0],
                                   &row.who[0], &row.descr[0], KALO_CONN_HTTP});
  }
  return KALOHistoryRecordEnds(records.data(), static_cast<int>(records.size()), how, by);
}

}  // namespace

extern "C" int KALOHistoryRecordWebSessions(const char* const* lines, int count, int how, const char* by) {
  return kalosys::NoThrow([&] { return RecordLines(lines, count, how, by); });
}
