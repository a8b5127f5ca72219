// The method "list": one page of every current connection, service connections and web sessions
// together, optionally narrowed by a search text, sorted by the client's column. Administrators only.
#include <string>

#include "methods/guard.h"
#include "methods/handlers.h"
#include "methods/listing.h"
#include "methods/page.h"
#include "session/session.h"

namespace {

void ListConnections(KALO::APIRequest* request, KALO::APIResponse* response) {
  const std::string sort_by = request->GetAndCheckString("sort_by", 0, nullptr).Get("time");
  const std::string filter = request->GetAndCheckString("filter", 0, nullptr).Get("");
  const std::string sort_direction = request->GetAndCheckString("sort_direction", 0, nullptr).Get("DESC");
  const int limit = request->GetAndCheckInt("limit", 0, nullptr).Get(-1);
  // "offset" is the older name of the first index; "start" wins when both are given.
  const int start = request->HasParam("start") ? request->GetAndCheckInt("start", 0, nullptr).Get(0)
                                               : request->GetAndCheckInt("offset", 0, nullptr).Get(0);

  set_demo_mode();
  if (!request->IsAdmin()) {
    response->SetError(kErrorNotAdmin, Json::Value());
    return;
  }

  Listing rows;
  bool ok = rows.Gather(request);
  if (!filter.empty()) ok = rows.KeepMatching(filter) && ok;
  rows.Order(Session::Compare::FromRequest(sort_by, sort_direction), PageOf(rows.size(), start, limit).end);

  const Json::Value answer = ListAnswer(rows, start, limit);
  if (ok) {
    response->SetSuccess(answer);
  } else {
    response->SetError(kErrorFailed, Json::Value());
  }
}

}  // namespace

void CurrentConnectionEnum(KALO::APIRequest* request, KALO::APIResponse* response) {
  RunGuarded(request, response, ListConnections);
}
