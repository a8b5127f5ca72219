// The rules of "disable_user"; see disable_rules.h.
#include "methods/disable_rules.h"

#include <algorithm>

#include "kalo/kalo_history.h"
#include "kalo/kalo_sys.h"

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

SessionList ConnectionsOf(const NameList& names, const NameList& keys, const SessionList& live_list) {
  SessionList theirs;
  for (const Session& live : live_list) {
    // A fresh key per row: UserKey leaves it unchanged when it fails.
    std::string key;
    if (std::binary_search(names.begin(), names.end(), live.who) ||
        (UserKey(live.who, &key) && std::binary_search(keys.begin(), keys.end(), key))) {
      theirs.push_back(live);
    }
  }
  return theirs;
}

HttpKickSessionList WebSessionsOf(const NameList& names) {
  HttpKickSessionList kicks;
  for (const std::string& name : names) {
    HttpKickSession kick;
    kick.ignore_from = true;
    kick.any_case = true;
    kick.who = name;
    kick.history_how = KALO_HISTORY_DISABLED;
    kicks.push_back(kick);
  }
  return kicks;
}

const char* DisableFailureText(int library_error) {
  // Both are fixed texts, kept word for word.
  return library_error == ORVEX_ERR_LAST_ADMIN ? "connections error_disable_admin_name"
                                               : "error error_system_busy";
}
