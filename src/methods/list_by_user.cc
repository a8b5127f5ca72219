// The method "list_by_user": one page of the logged-in user's own current connections, service
// connections and web sessions together, sorted by the client's column. Open to every logged-in user.
#include <string>

#include "methods/guard.h"
#include "methods/handlers.h"
#include "methods/listing.h"
#include "methods/page.h"
#include "session/session.h"

namespace {

void ListOwnConnections(KALO::APIRequest* request, KALO::APIResponse* response) {
  const std::string sort_by = request->GetAndCheckString("sort_by", 0, nullptr).Get("time");
  const std::string user = request->GetLoginUserName();
  const std::string sort_direction = request->GetAndCheckString("sort_direction", 0, nullptr).Get("DESC");
  // Only "start": this method never took the older "offset".
  const int start = request->GetAndCheckInt("start", 0, nullptr).Get(0);
  const int limit = request->GetAndCheckInt("limit", 0, nullptr).Get(-1);

  set_demo_mode();

  Listing rows;
  bool ok = rows.Gather(request);
  if (user.empty()) {
    // A caller the host cannot name owns no connection; never fall back to showing all of them.
    rows.Clear();
  } else {
    ok = rows.KeepUser(user) && ok;
  }
  rows.Order(Session::Compare::FromRequest(sort_by, sort_direction), PageOf(rows.size(), start, limit).end);

  const Json::Value answer = ListAnswer(rows, start, limit);
  if (ok) {
    response->SetSuccess(answer);
  } else {
    response->SetError(kErrorFailed, Json::Value());
  }
}

}  // namespace

void CurrentConnectionEnumByUser(KALO::APIRequest* request, KALO::APIResponse* response) {
  RunGuarded(request, response, ListOwnConnections);
}
