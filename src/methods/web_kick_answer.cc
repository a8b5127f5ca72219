// The common ending of the two kicking methods; see web_kick_answer.h.
#include "methods/web_kick_answer.h"

#include "methods/guard.h"

void EndWebSessionsAndAnswer(KALO::APIRequest* request, KALO::APIResponse* response,
                             HttpKickSessionList& kicks, bool ok, const Json::Value& data) {
  const bool found = FindHttpKickSessions(request, kicks);
  const bool removed = KickHttpSessions(request, kicks);
  if (ok && found && removed) {
    response->SetSuccess(data);
  } else {
    response->SetError(kErrorFailed, Json::Value());
  }
}
