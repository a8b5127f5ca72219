// The method "disable_user": an administrator disables user accounts in one store of the user
// database and, only when that succeeded, ends every connection those users have open: their service
// connections first, then their web sessions from any address. A connection is a user's by the same
// rule as in the user's own listing, so letter case does not hide one. A name the user database does not
// hold (a local account of the machine, say) is left alone and named in the answer, as
// {"not_in_database":[...]}, so the page can say why; with none such the answer is null as always.
#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "base/log.h"
#include "kalo/kalo_sys.h"
#include "methods/guard.h"
#include "methods/handlers.h"
#include "session/session.h"
#include "sources/service_sessions.h"
#include "termination/process_termination.h"
#include "termination/web_session_store.h"

typedef std::vector<std::string> NameList;

bool DisableUsers(const NameList& names, NameList* unknown);

namespace {

// The names to act on, sorted byte-wise, each once. The caller's own name and names with a domain
// part (a backslash or an at sign) are dropped silently; elements that are not strings, and names
// holding U+0000, are skipped.
NameList NamesToDisable(const Json::Value& users, const std::string& caller) {
  NameList names;
  if (!users.isArray()) return names;
  for (const Json::Value& element : users) {
    if (!element.isString()) continue;
    const std::string name = element.asString();
    if (name == caller || name.find('\\') != std::string::npos || name.find('@') != std::string::npos) {
      continue;
    }
    // The user database takes names as C strings, which would cut this one short to another name
    // (the caller's own, even); a name holding U+0000 is no account's.
    if (name.find('\0') != std::string::npos) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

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

// The users' keys (see UserKey), sorted, so that a connection is ended exactly when the listing
// shows it to one of them. False when a name had no key; that name's connections are then matched
// byte for byte only.
bool KeysOf(const NameList& names, NameList* keys) {
  bool ok = true;
  for (const std::string& name : names) {
    std::string key;
    if (UserKey(name, &key)) {
      keys->push_back(key);
    } else {
      ok = false;
    }
  }
  std::sort(keys->begin(), keys->end());
  return ok;
}

bool IsListed(const NameList& names, const NameList& keys, const std::string& who) {
  if (std::binary_search(names.begin(), names.end(), who)) return true;
  std::string key;
  return UserKey(who, &key) && std::binary_search(keys.begin(), keys.end(), key);
}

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
    if (ORVEXErrGet() == ORVEX_ERR_LAST_ADMIN) {
      KALO_LOG("connections error_disable_admin_name");
    } else {
      KALO_LOG("error error_system_busy");
    }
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
    SessionList kick_list;
    for (const Session& live : live_list) {
      if (IsListed(names, keys, live.who)) kick_list.push_back(live);
    }
    // Processes are ended, the wait included, before any web session.
    KickSDKSessions(kick_list);
  }

  HttpKickSessionList web_kicks;
  for (const std::string& name : names) {
    HttpKickSession kick;
    kick.ignore_from = true;
    kick.any_case = true;
    kick.who = name;
    web_kicks.push_back(kick);
  }
  const bool web_found = FindHttpKickSessions(request, web_kicks);
  const bool web_removed = KickHttpSessions(request, web_kicks);

  if (keys_ok && service_ok && web_found && web_removed) {
    Json::Value answer;
    for (const std::string& name : unknown) answer["not_in_database"].append(name);
    response->SetSuccess(answer);
  } else {
    response->SetError(kErrorFailed, Json::Value());
  }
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
