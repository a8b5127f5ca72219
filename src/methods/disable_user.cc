// The method "disable_user": an administrator disables user accounts in one store of the user
// database and, only when that succeeded, ends every connection those users have open: their service
// connections first, then their web sessions from any address. A connection is a user's by the same
// rule as in the user's own listing, so ASCII letter case does not hide one. A name the user database
// does not hold fails the whole store, as any failed fetch does, and ends nothing; callers rely on the
// null answer of a success. The rules are in disable_rules.h.
#include <stdlib.h>

#include <string>

#include "base/log.h"
#include "kalo/kalo_history.h"
#include "kalo/kalo_sys.h"
#include "methods/disable_rules.h"
#include "methods/guard.h"
#include "methods/handlers.h"
#include "methods/web_kick_answer.h"
#include "session/session.h"
#include "sources/service_sessions.h"
#include "termination/process_termination.h"

bool DisableUsers(const NameList& names);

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
  if (!CallerMayCall(*request, "disable_user")) {
    response->SetError(kErrorNotAdmin, Json::Value());
    return;
  }
  const Json::Value users = request->GetAndCheckArray("users", 0, nullptr).Get(Json::Value(Json::arrayValue));
  const NameList names = NamesToDisable(users, caller);
  if (!DisableUsers(names)) {
    KALO_LOG("%s", DisableFailureText(ORVEXErrGet()));
    response->SetError(kErrorFailed, Json::Value());
    return;
  }

  NameList keys;
  const bool keys_ok = KeysOf(names, &keys);
  bool service_ok;
  {
    SessionList live_list;
    service_ok = GetSDKSessions(live_list);
    // Processes are ended, the wait included, before any web session.
    SessionList kick_list = ConnectionsOf(names, keys, live_list);
    KickSDKSessions(kick_list, KALO_HISTORY_DISABLED, caller);
  }

  HttpKickSessionList web_kicks = WebSessionsOf(names);
  EndWebSessionsAndAnswer(request, response, web_kicks, keys_ok && service_ok);
}

}  // namespace

// Stores every named account as disabled in one call, so either all are disabled or none. True also
// for an empty list; on false the library's last error tells why.
bool DisableUsers(const NameList& names) {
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
  for (size_t i = 0; i < names.size(); ++i) {
    // The push may replace the list; held.list follows it.
    if (ORVEXSzListPush(&held.list, names[i].c_str()) < 0) return false;
    if (KALOUserGet(names[i].c_str(), &held.records[i]) < 0) return false;
    if (held.records[i] == nullptr) {
      ORVEXErrSetEx(ORVEX_ERR_NO_USER, __FILE_NAME__, __LINE__);
      return false;
    }
    held.records[i]->disabled = 1;
  }
  return KALOUserSet(held.list->items, held.records, static_cast<int>(names.size()), &held.result) >= 0;
}

void CurrentConnectionDisableUser(KALO::APIRequest* request, KALO::APIResponse* response) {
  RunGuarded(request, response, DisableAndDisconnect);
}
