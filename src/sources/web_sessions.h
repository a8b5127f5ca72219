// The web sessions source: the login sessions of the administration web server, read from its session
// file through the system library, one row per user and client address, appended to a session list.
#pragma once

#include "kalo/kalo_webapi.h"
#include "session/session.h"

// Appends the web session rows to list. False, with list unchanged, when the host has no session file
// or the web login log cannot be read; true also when it holds no session.
bool GetHttpSessions(KALO::APIRequest* request, SessionList& list);

// Ascending by user, then client address, then pid.
bool HttpSessionCmp(const Session& a, const Session& b);

// Folds neighbouring rows of one user from one address into the first of them, in place.
void HttpSessionListMerge(SessionList& list);
