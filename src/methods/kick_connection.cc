// The method "kick_connection": an administrator ends chosen connections. A service connection is
// ended only when the live connection log still reports exactly that connection, so the request alone
// never decides which process gets a signal; web sessions are ended by user and client address.
#include <string.h>

#include <string>
#include <unordered_set>

#include "methods/guard.h"
#include "methods/handlers.h"
#include "session/session.h"
#include "sources/service_sessions.h"
#include "termination/process_termination.h"
#include "termination/web_session_store.h"

namespace {

// A text member of a client's element: absent reads as empty; any other JSON type than a string
// rejects the element.
bool ReadText(const Json::Value& element, const char* key, std::string* text) {
  const Json::Value* member = element.find(key, key + strlen(key));
  text->clear();
  if (member == nullptr) return true;
  if (!member->isString()) return false;
  *text = member->asString();
  return true;
}

// "pid": absent reads as 0; otherwise a JSON integer from 0 to 2^32-1. Negative, fractional, text
// and larger values reject the element.
bool ReadPid(const Json::Value& element, unsigned int* pid) {
  static const char kPid[] = "pid";
  const Json::Value* member = element.find(kPid, kPid + strlen(kPid));
  *pid = 0;
  if (member == nullptr) return true;
  const bool integer = member->type() == Json::intValue || member->type() == Json::uintValue;
  if (!integer || !member->isUInt()) return false;
  *pid = member->asUInt();
  return true;
}

// The requested service connections that can fill a row; elements of another form are skipped.
SessionList RequestedServiceConnections(const Json::Value& service_conn) {
  SessionList kick_list;
  if (!service_conn.isArray()) return kick_list;
  for (const Json::Value& element : service_conn) {
    if (!element.isObject()) continue;
    std::string from, who, type;
    unsigned int pid = 0;
    if (!ReadText(element, "from", &from) || !ReadText(element, "who", &who) ||
        !ReadText(element, "type", &type) || !ReadPid(element, &pid)) {
      continue;
    }
    Session session;
    if (session.setValue(pid, type, who, from)) kick_list.push_back(session);
  }
  return kick_list;
}

// The fields Session::is_equal compares, length-prefixed so that no two rows share a key.
std::string EqualityKey(const Session& session) {
  std::string key = std::to_string(session.pid);
  for (const std::string* text : {&session.who, &session.from, &session.type}) {
    key += ' ';
    key += std::to_string(text->size());
    key += ':';
    key += *text;
  }
  return key;
}

// Keeps the entries the live log reports with the same pid, user, address and type. A set of the live
// rows' keys keeps a long request against a long log linear.
void KeepLiveConnections(SessionList& kick_list, const SessionList& live_list) {
  std::unordered_set<std::string> live_keys;
  live_keys.reserve(live_list.size());
  for (const Session& live : live_list) live_keys.insert(EqualityKey(live));
  kick_list.remove_if(
      [&live_keys](const Session& requested) { return live_keys.count(EqualityKey(requested)) == 0; });
}

HttpKickSessionList RequestedWebSessions(const Json::Value& http_conn) {
  HttpKickSessionList kicks;
  if (!http_conn.isArray()) return kicks;
  for (const Json::Value& element : http_conn) {
    if (!element.isObject()) continue;
    HttpKickSession kick;
    if (!ReadText(element, "from", &kick.from) || !ReadText(element, "who", &kick.who)) continue;
    kick.ignore_from = false;
    kicks.push_back(kick);
  }
  return kicks;
}

void KickConnections(KALO::APIRequest* request, KALO::APIResponse* response) {
  if (request->IsDemoMode()) response->SetSuccess(Json::Value());
  if (!request->IsAdmin()) {
    response->SetError(kErrorNotAdmin, Json::Value());
    return;
  }
  const Json::Value no_elements(Json::arrayValue);
  const Json::Value service_conn = request->GetAndCheckArray("service_conn", 0, nullptr).Get(no_elements);
  const Json::Value http_conn = request->GetAndCheckArray("http_conn", 0, nullptr).Get(no_elements);

  SessionList kick_list = RequestedServiceConnections(service_conn);
  bool service_ok = true;
  if (!kick_list.empty()) {
    SessionList live_list;
    service_ok = GetSDKSessions(live_list);
    KeepLiveConnections(kick_list, live_list);
  }
  // Processes are ended, the wait included, before any web session.
  KickSDKSessions(kick_list);

  HttpKickSessionList web_kicks = RequestedWebSessions(http_conn);
  const bool web_found = FindHttpKickSessions(request, web_kicks);
  const bool web_removed = KickHttpSessions(request, web_kicks);

  if (service_ok && web_found && web_removed) {
    response->SetSuccess(Json::Value());
  } else {
    response->SetError(kErrorFailed, Json::Value());
  }
}

}  // namespace

void CurrentConnectionKickConnection(KALO::APIRequest* request, KALO::APIResponse* response) {
  RunGuarded(request, response, KickConnections);
}
