// The method "download": every current connection, filtered and ordered like "list" but never paged,
// as the HTML report "currentlog.html" that the handler writes itself as the whole HTTP response.
// Administrators only.
#include <cstddef>
#include <optional>
#include <string>

#include "methods/gather.h"
#include "methods/guard.h"
#include "methods/handlers.h"
#include "methods/log_info_list.h"
#include "methods/report.h"
#include "module/log.h"
#include "module/module.h"
#include "session/list_sort.h"
#include "session/session.h"

namespace {

struct ReportParams {
  std::string sort_by;
  std::string filter;
  std::string sort_direction;
};

// The cells of a row, in column order: the texts of its JSON item's members "time", "who", "from",
// "type" and "descr". The item would hold the same bytes as the row, so they are taken from the row
// without building the item; that building was most of the report's cost.
void CellTexts(const Session& row, const char* (&cells)[kReportColumns]) {
  cells[0] = row.time.c_str();
  cells[1] = row.who.c_str();
  cells[2] = row.from.c_str();
  cells[3] = row.type.c_str();
  cells[4] = row.descr.c_str();
}

// Queues the five column titles; false when one cannot be queued.
bool QueueTitles(LogInfoList* queue) {
  for (const char* title : gColumnTitles) {
    if (LogInfoListAppend(queue, title) == nullptr) return false;
  }
  return true;
}

// Gathers, filters and orders the connections and queues the five cell texts of each, counting the
// complete rows in *rows as it goes. It stops at the first text that cannot be queued, so the queue
// always holds the start of the report and no cell ever lands in another's column.
void QueueRows(KALO::APIRequest* request, const ReportParams& params, LogInfoList* queue, size_t* rows) {
  SessionList sessions;
  // A failed source or filter still leaves a useful report of what the other gave.
  GatherConnections(request, sessions);
  if (!params.filter.empty()) SessionListWithQuery(params.filter, sessions);
  SortSessionList(sessions, Session::Compare::FromRequest(params.sort_by, params.sort_direction));

  // Each row is released once its texts are queued: the texts in the queue are the only copy of the
  // report that grows with the connections.
  while (!sessions.empty()) {
    const char* cells[kReportColumns];
    CellTexts(sessions.front(), cells);
    for (const char* cell : cells) {
      if (LogInfoListAppend(queue, cell) == nullptr) {
        KALO_LOG("Failed to queue the texts of the report.");
        return;
      }
    }
    sessions.pop_front();
    ++*rows;
  }
}

}  // namespace

void CurrentConnectionDownload(KALO::APIRequest* request, KALO::APIResponse* response) {
  if (request == nullptr || response == nullptr) return;
  ReportParams params;
  try {
    params.sort_by = request->GetAndCheckString("sort_by", 0, nullptr).Get("time");
    params.filter = request->GetAndCheckString("filter", 0, nullptr).Get("");
    params.sort_direction = request->GetAndCheckString("sort_direction", 0, nullptr).Get("DESC");
    if (!request->IsAdmin()) {
      response->SetError(kErrorNotAdmin, Json::Value());
      return;
    }
    response->SetEnableOutput(false);
  } catch (...) {
    // Output is still the host's: an ordinary error answer is the whole response.
    try {
      response->SetError(kErrorFailed, Json::Value());
    } catch (...) {
    }
    return;
  }

  // From here on the host writes nothing, so whatever happens the document is written in full.
  LogInfoList queue = {nullptr, nullptr};
  size_t rows = 0;
  try {
    if (QueueTitles(&queue)) QueueRows(request, params, &queue, &rows);
  } catch (...) {
    KALO_LOG("Failed to gather the connections of the report.");
  }

  std::optional<StringBundle> bundle;
  try {
    bundle.emplace("common", "log", "pppoe", nullptr, nullptr, nullptr);
  } catch (...) {
    KALO_LOG("Failed to load the texts of the report.");
  }
  WriteCurrentLogReport(&queue, rows, bundle ? &*bundle : nullptr);
  LogInfoListClear(&queue);
}
