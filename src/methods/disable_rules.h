// What "disable_user" decides, apart from the handler that reads the request and acts: which names may
// be disabled, which live connections are theirs, which web sessions to end, and what a refusal logs.
// Functions of their arguments (and of the system library's upper-casing, through UserKey), so each
// rule is tested on its own.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "session/filters.h"
#include "session/session.h"
#include "termination/web_session_store.h"

typedef std::vector<std::string> NameList;

// The names to act on, sorted byte-wise, each once. The caller's own name and names with a domain
// part (a backslash or an at sign) are dropped silently; elements that are not strings, and names
// holding U+0000, are skipped.
NameList NamesToDisable(const Json::Value& users, const std::string& caller);

// The users' keys (see UserKey), sorted, so that a connection is ended exactly when the listing
// shows it to one of them. False when a name had no key; that name's connections are then matched
// byte for byte only.
bool KeysOf(const NameList& names, NameList* keys);

// The live connections that belong to one of names (sorted) or, by key, to one of keys (sorted).
SessionList ConnectionsOf(const NameList& names, const NameList& keys, const SessionList& live_list);

// Every web session of each name, from any address and in any letter case.
HttpKickSessionList WebSessionsOf(const NameList& names);

// The log text of a refused disable, by the library's last error.
const char* DisableFailureText(int library_error);
