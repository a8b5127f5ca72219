// The two filters on a session list, row by row through SessionMatchesQuery and SessionIsUsers: the
// rules Listing::KeepMatching and KeepUser follow on their row ids.
#pragma once

#include <string>

#include "session/session.h"

// Keep the rows that match the search text / the user name, in place. False, with the list unchanged,
// when the text cannot be upper-cased. A search text holding U+0000 keeps no row.
bool SessionListWithQuery(const std::string& filter, SessionList& list);
bool SessionListWithUserQuery(const std::string& name, SessionList& list);
