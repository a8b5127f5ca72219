// The method "kick_connection": an administrator ends chosen connections. A service connection is
// ended only when the live connection log still reports exactly that connection, so the request alone
// never decides which process gets a signal; web sessions are ended by user and client address. The
// rules are in kick_rules.h.
#include "kalo/kalo_history.h"
#include "methods/guard.h"
#include "methods/handlers.h"
#include "methods/kick_rules.h"
#include "methods/web_kick_answer.h"
#include "session/session.h"
#include "sources/service_sessions.h"
#include "termination/process_termination.h"

namespace {

void KickConnections(KALO::APIRequest* request, KALO::APIResponse* response) {
  if (request->IsDemoMode()) response->SetSuccess(Json::Value());
  if (!CallerMayCall(*request, "kick_connection")) {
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
    TakeLiveTexts(kick_list, live_list);
  }
  // Processes are ended, the wait included, before any web session.
  KickSDKSessions(kick_list, KALO_HISTORY_KICKED, request->GetLoginUserName());

  HttpKickSessionList web_kicks = RequestedWebSessions(http_conn);
  EndWebSessionsAndAnswer(request, response, web_kicks, service_ok);
}

}  // namespace

void CurrentConnectionKickConnection(KALO::APIRequest* request, KALO::APIResponse* response) {
  RunGuarded(request, response, KickConnections);
}
