// The rules of "kick_connection"; see kick_rules.h.
#include "methods/kick_rules.h"

#include <string.h>

#include <unordered_map>
#include <unordered_set>

bool ReadElementText(const Json::Value& element, const char* key, std::string* text) {
  // jsoncpp's find takes the key as a begin and an end pointer and gives null for an absent
  // member. It needs an object, which is why the callers test isObject first.
  const Json::Value* member = element.find(key, key + strlen(key));
  // Cleared before any return, so an absent or rejected member leaves no earlier text behind.
  text->clear();
  if (member == nullptr) return true;
  if (!member->isString()) return false;
  *text = member->asString();
  return true;
}

bool ReadElementPid(const Json::Value& element, unsigned int* pid) {
  static const char kPid[] = "pid";
  const Json::Value* member = element.find(kPid, kPid + strlen(kPid));
  *pid = 0;
  if (member == nullptr) return true;
  // The type is tested as well because isUInt alone also accepts a real with a whole value, such
  // as 5.0. isUInt then checks the range: -1 and 4294967296 are refused.
  const bool integer = member->type() == Json::intValue || member->type() == Json::uintValue;
  if (!integer || !member->isUInt()) return false;
  *pid = member->asUInt();
  return true;
}

SessionList RequestedServiceConnections(const Json::Value& service_conn) {
  SessionList kick_list;
  if (!service_conn.isArray()) return kick_list;
  for (const Json::Value& element : service_conn) {
    if (!element.isObject()) continue;
    std::string from, who, type;
    unsigned int pid = 0;
    if (!ReadElementText(element, "from", &from) || !ReadElementText(element, "who", &who) ||
        !ReadElementText(element, "type", &type) || !ReadElementPid(element, &pid)) {
      continue;
    }
    Session session;
    if (session.setValue(pid, type, who, from)) kick_list.push_back(session);
  }
  return kick_list;
}

HttpKickSessionList RequestedWebSessions(const Json::Value& http_conn) {
  HttpKickSessionList kicks;
  if (!http_conn.isArray()) return kicks;
  for (const Json::Value& element : http_conn) {
    if (!element.isObject()) continue;
    HttpKickSession kick;
    if (!ReadElementText(element, "from", &kick.from) || !ReadElementText(element, "who", &kick.who))
      continue;
    kick.ignore_from = false;
    kicks.push_back(kick);
  }
  return kicks;
}

std::string EqualityKey(const Session& session) {
  std::string key = std::to_string(session.pid);
  // Pid 12, who "bob", from "pc1" and type "FTP" give "12 3:bob 3:pc1 3:FTP". A space or colon
  // inside a text cannot shift a boundary, since its length stands before it.
  for (const std::string* text : {&session.who, &session.from, &session.type}) {
    key += ' ';
    key += std::to_string(text->size());
    key += ':';
    key += *text;
  }
  return key;
}

void KeepLiveConnections(SessionList& kick_list, const SessionList& live_list) {
  std::unordered_set<std::string> live_keys;
  live_keys.reserve(live_list.size());
  for (const Session& live : live_list) live_keys.insert(EqualityKey(live));
  // Repeated requests for one live row all stay; an empty live list removes every entry.
  kick_list.remove_if(
      [&live_keys](const Session& requested) { return live_keys.count(EqualityKey(requested)) == 0; });
}

void TakeLiveTexts(SessionList& kick_list, const SessionList& live_list) {
  std::unordered_map<std::string, const Session*> live_rows;
  // emplace keeps the first live row of a key. The map holds pointers into live_list, so the rows
  // must stay in place until the loop below ends.
  for (const Session& live : live_list) live_rows.emplace(EqualityKey(live), &live);
  for (Session& requested : kick_list) {
    const auto live = live_rows.find(EqualityKey(requested));
    if (live == live_rows.end()) continue;
    requested.time = live->second->time;
    requested.descr = live->second->descr;
  }
}
