// The method "list": one page of every current connection, service connections and web sessions
// together, optionally narrowed by a search text, sorted by the client's column. Administrators only.
#include <string>

#include "methods/guard.h"
#include "methods/handlers.h"
#include "methods/list_answer.h"

namespace {

void ListConnections(KALO::APIRequest* request, KALO::APIResponse* response) {
  ListQuery query;
  query.sort_by = request->GetAndCheckString("sort_by", 0, nullptr).Get("time");
  const std::string filter = request->GetAndCheckString("filter", 0, nullptr).Get("");
  query.sort_direction = request->GetAndCheckString("sort_direction", 0, nullptr).Get("DESC");
  query.limit = request->GetAndCheckInt("limit", 0, nullptr).Get(-1);
  // "offset" is the older name of the first index; "start" wins when both are given.
  query.start = request->HasParam("start") ? request->GetAndCheckInt("start", 0, nullptr).Get(0)
                                           : request->GetAndCheckInt("offset", 0, nullptr).Get(0);

  set_demo_mode();
  if (!CallerMayCall(*request, "list")) {
    response->SetError(kErrorNotAdmin, Json::Value());
    return;
  }
  AnswerListing(request, response, query, [&filter, &query](Listing* rows) {
    const Session::Compare compare = Session::Compare::FromRequest(query.sort_by, query.sort_direction);
    if (filter.empty()) return rows->ReadPage(compare, query.start, query.limit);
    return rows->ReadMatchingPage(filter, compare, query.start, query.limit);
  });
}

}  // namespace

void CurrentConnectionEnum(KALO::APIRequest* request, KALO::APIResponse* response) {
  RunGuarded(request, response, ListConnections);
}
