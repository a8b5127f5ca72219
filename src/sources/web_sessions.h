// The web sessions source: the login sessions of the administration web server, read from its session
// file through the system library, one row per user and client address, appended to a session list.
#pragma once

#include <memory>
#include <vector>

#include "kalo/kalo_webapi.h"
#include "session/session.h"

// The web session rows, shared read-only: a long-lived process hands every call the rows it keeps
// while the file is unchanged, without copying them. False, with *rows unchanged, when the host has no
// session file or the web login log cannot be read; true also when it holds no session.
bool GetHttpSessionRows(KALO::APIRequest* request, std::shared_ptr<const std::vector<Session>>* rows);

// Appends the web session rows to list, as GetHttpSessionRows gives them.
bool GetHttpSessions(KALO::APIRequest* request, SessionList& list);

// Ascending by user, then client address, then pid.
bool HttpSessionCmp(const Session& a, const Session& b);

// Folds neighbouring rows of one user from one address into the first of them, in place.
void HttpSessionListMerge(SessionList& list);
