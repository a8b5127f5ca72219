// The method "download": every current connection, filtered and ordered like "list" but never paged,
// as the HTML report "currentlog.html" that the handler writes itself as the whole HTTP response.
// Administrators only.
#include <optional>
#include <string>

#include "base/log.h"
#include "methods/guard.h"
#include "methods/handlers.h"
#include "methods/listing.h"
#include "methods/report.h"
#include "session/filters.h"
#include "session/order.h"
#include "session/session.h"

namespace {

struct ReportParams {
  std::string sort_by;
  std::string filter;
  std::string sort_direction;
};

// Gathers, filters and orders the connections. A failed source or filter still leaves a useful
// report of what the other gave.
void GatherRows(KALO::APIRequest* request, const ReportParams& params, Listing* rows) {
  rows->Gather(request);
  if (!params.filter.empty()) rows->KeepMatching(params.filter);
  rows->Order(Session::Compare::FromRequest(params.sort_by, params.sort_direction), rows->size());
}

}  // namespace

void CurrentConnectionDownload(KALO::APIRequest* request, KALO::APIResponse* response) {
  if (request == nullptr || response == nullptr) return;
  ReportParams params;
  try {
    params.sort_by = request->GetAndCheckString("sort_by", 0, nullptr).Get("time");
    params.filter = request->GetAndCheckString("filter", 0, nullptr).Get("");
    params.sort_direction = request->GetAndCheckString("sort_direction", 0, nullptr).Get("DESC");
    if (!CallerMayCall(*request, "download")) {
      response->SetError(kErrorNotAdmin, Json::Value());
      return;
    }
    // A search text "list" refuses is refused here too, while the host still answers: unfiltered,
    // the report would hold every connection.
    if (!params.filter.empty() && !SearchTextUsable(params.filter)) {
      response->SetError(kErrorFailed, Json::Value());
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
  std::optional<Listing> rows;
  try {
    rows.emplace();
    GatherRows(request, params, &*rows);
  } catch (...) {
    KALO_LOG("Failed to gather the connections of the report.");
    rows.reset();
  }

  std::optional<StringBundle> bundle;
  try {
    bundle.emplace("common", "log", "pppoe", nullptr, nullptr, nullptr);
  } catch (...) {
    KALO_LOG("Failed to load the texts of the report.");
  }
  WriteCurrentLogReport(rows ? &*rows : nullptr, bundle ? &*bundle : nullptr);
}
