// The text filters of the listing methods and the rule of which user a connection belongs to, on
// Session rows and on texts held anywhere; the upper-casing they rest on is session/upper_case.h.
#pragma once

#include <string>

#include "session/session.h"
#include "session/upper_case.h"

// The rule by which a connection belongs to a user, for every listing and every action: its user
// name and the user's name are equal but for ASCII letter case. UserKey gives the name's key, its
// ASCII letters upper-cased; false (with a message, *key unchanged) when the system library cannot
// upper-case the name, which is then refused as no user's.
bool UserKey(const std::string& name, std::string* key);
// True when a connection of who belongs to the user whose key (from UserKey) is user_key.
bool IsUsersConnection(const std::string& who, const std::string& user_key);

// False, with the message the list filters log, for a search text the search filter refuses. A text
// holding U+0000 is usable: it is found in no row.
bool SearchTextUsable(const std::string& filter);

// The search filter on a row: one of its texts who, from, type, descr and time holds query, which is
// already upper-cased (UpperCaseFilter).
bool SessionMatchesQuery(const Session& row, const char* query);
// The user filter on a row: it belongs to the user whose key (from UserKey) is user_key.
bool SessionIsUsers(const Session& row, const std::string& user_key);

// The same tests on texts held anywhere, for rows not made into Sessions.
// SessionMatchesQuery on the texts who, from, type, descr and time, in that order.
bool TextsMatchQuery(const char* const (&texts)[5], const char* query);
// One text of TextsMatchQuery, for a filter on many rows: an ASCII text is upper-cased here and never
// holds a query that is not ASCII; only other texts reach the library. query_ascii tells whether query
// is all ASCII.
bool TextMatchesQuery(const char* text, const char* query, bool query_ascii);
// TextMatchesQuery without its message, for a pass ahead of the rows: kTextMatches when the text
// holds the query, kTextUnread when the library could not upper-case it (the row's own test then
// asks again, and logs), and kTextAscii when it was read as an ASCII text.
constexpr unsigned kTextMatches = 1, kTextUnread = 2, kTextAscii = 4;
unsigned TextMatchState(const char* text, const char* query, bool query_ascii);
// IsUsersConnection on texts held anywhere, for rows not made into Sessions.
bool UserMatchesName(const char* who, const std::string& user_key);
