// Gathering both connection sources into one list.
#include "gather.h"

#include "sources/service_sessions.h"
#include "sources/web_sessions.h"

bool GatherConnections(KALO::APIRequest* request, SessionList& list) {
  const bool service_ok = GetSDKSessions(list);
  const bool web_ok = GetHttpSessions(request, list);
  return service_ok && web_ok;
}
