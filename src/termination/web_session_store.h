// Ending web sessions of the administration web server: they are found by user (and client address)
// in the host's session file, then removed from it and from its access-time folder, each step inside
// the host's CGI critical section.
#pragma once

#include <list>
#include <string>

#include "kalo/kalo_history.h"
#include "kalo/kalo_webapi.h"

// A request to end the web sessions of one user, from one client address or from all.
struct HttpKickSession {
  bool ignore_from = false;  // true: every session of who matches, whatever its address
  bool any_case = false;     // true: a session matches when it is who's by UserKey, not only byte-equal
  std::string who;
  std::string from;                       // not looked at when ignore_from is true
  std::list<std::string> session_ids;     // the matching sessions, in session-file order
  int history_how = KALO_HISTORY_KICKED;  // how the history records their end: kicked or disabled
};

typedef std::list<HttpKickSession> HttpKickSessionList;

// Reads the session file and appends each session's identifier to the first record it matches (same
// user, or the same by UserKey with any_case; and same address unless ignore_from). True when the
// whole file was read, or when there is none (no sessions); false when the critical section was not
// taken, the file could not be read or a line is no valid record (what was collected before stays).
bool FindHttpKickSessions(KALO::APIRequest* request, HttpKickSessionList& list);

// Removes every collected session's line from the session file and deletes its access-time file.
// True when the critical section was taken and every line removal succeeded (also with nothing to
// remove). The list is not changed. A process that leaves privileged steps to the root service has it
// remove them (KALOServiceEndWebSessions), true when it did. The sessions removed go to the history as
// ended (each record's history_how) by the request's user.
bool KickHttpSessions(KALO::APIRequest* request, const HttpKickSessionList& list);
