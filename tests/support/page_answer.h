// A listing answer from a session list, row by row: the equivalence tests' reference for the answer
// of a Listing, and the benchmarks' for the items.
#pragma once

#include <json/value.h>

#include "session/session.h"

// The JSON items of the rows of list that PageOf(list.size(), start, limit) names, in list order.
Json::Value PageItems(const SessionList& list, int start, int limit);

// {"total": rows of list, "items": PageItems(list, start, limit), "systime": SystemTimeText()}.
Json::Value ListAnswer(const SessionList& list, int start, int limit);
