// The method "disable_user": an administrator disables user accounts in one store of the user
// database and, only when that succeeded, ends every connection those users have open: their service
// connections first, then their web sessions from any address. A connection is a user's by the same
// rule as in the user's own listing, so letter case does not hide one. A name the user database does not
// hold (a local account of the machine, say) is left alone and named in the answer, as
// {"not_in_database":[...]}, so the page can say why; with none such the answer is null as always. The
// rules are in disable_rules.h.
#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "base/log.h"
#include "kalo/kalo_sys.h"
#include "methods/disable_rules.h"
#include "methods/guard.h"
#include "methods/handlers.h"
#include "methods/web_kick_answer.h"
#include "session/session.h"
#include "sources/service_sessions.h"
#include "termination/process_termination.h"

bool DisableUsers(const NameList& names, NameList* unknown);

namespace {

// Releases what DisableUsers took from the system library, on every way out.
struct DisableResources {
  ORVEX_MRESULT* result = nullptr;
  ORVEX_SZLIST* list = nullptr;
  KALO_USER** records = nullptr;
  size_t count = 0;

  ~DisableResources() {
    if (result != nullptr) ORVEXMResultFree(result);
    if (list != nullptr) ORVEXSzListFree(list);
    if (records != nullptr) {
      for (size_t i = 0; i < count; ++i) {
        if (records[i] != nullptr) KALOUserFree(records[i]);
      }
      free(records);
    }
  }
};

void DisableAndDisconnect(KALO::APIRequest* request, KALO::APIResponse* response) {
  const std::string caller = request->GetLoginUserName();
  if (request->IsDemoMode()) response->SetSuccess(Json::Value());
  if (!request->IsAdmin()) {
    response->SetError(kErrorNotAdmin, Json::Value());
    return;
  }
  const Json::Value users = request->GetAndCheckArray("users", 0, nullptr).Get(Json::Value(Json::arrayValue));
  NameList unknown;
  NameList names = NamesToDisable(users, caller);
  if (!DisableUsers(names, &unknown)) {
    KALO_LOG("%s", DisableFailureText(ORVEXErrGet()));
    response->SetError(kErrorFailed, Json::Value());
    return;
  }
  // Only the disabled users' connections end; unknown is sorted, as names is.
  NameList disabled;
  std::set_difference(names.begin(), names.end(), unknown.begin(), unknown.end(),
                      std::back_inserter(disabled));
  names.swap(disabled);

  NameList keys;
  const bool keys_ok = KeysOf(names, &keys);
  bool service_ok;
  {
    SessionList live_list;
    service_ok = GetSDKSessions(live_list);
    // Processes are ended, the wait included, before any web session.
    SessionList kick_list = ConnectionsOf(names, keys, live_list);
    KickSDKSessions(kick_list);
  }

  Json::Value answer;
  for (const std::string& name : unknown) answer["not_in_database"].append(name);
  HttpKickSessionList web_kicks = WebSessionsOf(names);
  EndWebSessionsAndAnswer(request, response, web_kicks, keys_ok && service_ok, answer);
}

}  // namespace

// Stores every named account the database holds as disabled in one call, so either all are disabled or
// none; the names it does not hold go to *unknown, in the list's order. True also for an empty list;
// on false the library's last error tells why.
bool DisableUsers(const NameList& names, NameList* unknown) {
  if (names.empty()) return true;
  DisableResources held;
  held.result = ORVEXMResultAlloc();
  if (held.result == nullptr) return false;
  held.list = ORVEXSzListAlloc(512);
  if (held.list == nullptr) return false;
  held.records = static_cast<KALO_USER**>(calloc(names.size(), sizeof(KALO_USER*)));
  if (held.records == nullptr) {
    ORVEXErrSetEx(ORVEX_ERR_NOMEM, __FILE_NAME__, __LINE__);
    return false;
  }
  held.count = names.size();
  size_t known = 0;
  for (const std::string& name : names) {
    if (KALOUserGet(name.c_str(), &held.records[known]) < 0) return false;
    if (held.records[known] == nullptr) {
      unknown->push_back(name);
      continue;
    }
    // The push may replace the list; held.list follows it.
    if (ORVEXSzListPush(&held.list, name.c_str()) < 0) return false;
    held.records[known++]->disabled = 1;
  }
  if (known == 0) return true;
  return KALOUserSet(held.list->items, held.records, static_cast<int>(known), &held.result) >= 0;
}

void CurrentConnectionDisableUser(KALO::APIRequest* request, KALO::APIResponse* response) {
  RunGuarded(request, response, DisableAndDisconnect);
}
