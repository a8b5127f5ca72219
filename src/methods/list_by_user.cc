// The method "list_by_user": one page of the logged-in user's own current connections, service
// connections and web sessions together, sorted by the client's column. Open to every logged-in user.
#include <string>

#include "methods/guard.h"
#include "methods/handlers.h"
#include "methods/list_answer.h"

namespace {

void ListOwnConnections(KALO::APIRequest* request, KALO::APIResponse* response) {
  ListQuery query;
  query.sort_by = request->GetAndCheckString("sort_by", 0, nullptr).Get("time");
  const std::string user = request->GetLoginUserName();
  query.sort_direction = request->GetAndCheckString("sort_direction", 0, nullptr).Get("DESC");
  // Only "start": this method never took the older "offset".
  query.start = request->GetAndCheckInt("start", 0, nullptr).Get(0);
  query.limit = request->GetAndCheckInt("limit", 0, nullptr).Get(-1);

  set_demo_mode();
  if (!CallerMayCall(*request, "list_by_user")) {
    response->SetError(kErrorNotAdmin, Json::Value());
    return;
  }
  AnswerListing(request, response, query, [&user, &query](Listing* rows) {
    if (user.empty()) {
      // A caller the host cannot name owns no connection; never fall back to showing all of them.
      rows->Clear();
      return true;
    }
    const bool kept = rows->KeepUser(user);
    return rows->ReadPage(Session::Compare::FromRequest(query.sort_by, query.sort_direction), query.start,
                          query.limit) &&
           kept;
  });
}

}  // namespace

void CurrentConnectionEnumByUser(KALO::APIRequest* request, KALO::APIResponse* response) {
  RunGuarded(request, response, ListOwnConnections);
}
