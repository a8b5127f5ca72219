// The common ending of "kick_connection" and "disable_user": once the processes are ended, the web
// sessions are found in the session file and removed, and the answer tells whether every step worked.
#pragma once

#include "kalo/kalo_webapi.h"
#include "termination/web_session_store.h"

// Finds and removes the web sessions of kicks, then answers success (with data) when ok and both
// steps worked, else error kErrorFailed. Both steps always run, so each logs its own failure.
void EndWebSessionsAndAnswer(KALO::APIRequest* request, KALO::APIResponse* response,
                             HttpKickSessionList& kicks, bool ok, const Json::Value& data = Json::Value());
