// What "kick_connection" decides, apart from the handler that reads the request and acts: which of the
// client's elements name a connection, and which requested service connections the live log confirms.
// Pure functions of their arguments, so each rule is tested on its own.
#pragma once

#include <json/value.h>

#include <string>

#include "session/session.h"
#include "termination/web_session_store.h"

// A text member of a client's element: absent reads as empty; any other JSON type than a string
// rejects the element (false).
bool ReadElementText(const Json::Value& element, const char* key, std::string* text);

// "pid": absent reads as 0; otherwise a JSON integer from 0 to 2^32-1. Negative, fractional, text
// and larger values reject the element (false).
bool ReadElementPid(const Json::Value& element, unsigned int* pid);

// The requested service connections ("service_conn") that can fill a row; elements of another form
// are skipped.
SessionList RequestedServiceConnections(const Json::Value& service_conn);

// The requested web sessions ("http_conn"), each by user and client address; elements of another form
// are skipped.
HttpKickSessionList RequestedWebSessions(const Json::Value& http_conn);

// The fields Session::is_equal compares, length-prefixed so that no two rows share a key.
std::string EqualityKey(const Session& session);

// Keeps the entries the live log reports with the same pid, user, address and type. A set of the live
// rows' keys keeps a long request against a long log linear.
void KeepLiveConnections(SessionList& kick_list, const SessionList& live_list);

// Gives each entry the time and description of the live row of its key, so that the history records
// the connection the log held (a request names it by pid, user, address and type only).
void TakeLiveTexts(SessionList& kick_list, const SessionList& live_list);
