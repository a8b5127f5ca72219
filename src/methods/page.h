// What the listing methods answer: one page of a sorted session list as JSON items, the row count and
// the server's time, in one object.
#pragma once

#include <json/value.h>

#include <string>

#include "methods/listing.h"
#include "session/session.h"

// The JSON items of the rows with index i, start <= i < start + limit, in list order. A limit of 0 or
// less means every row from start on. The bound is computed in 64 bits, so no pair of ints overflows.
Json::Value PageItems(const SessionList& list, int start, int limit);

// The local time as ctime gives it: 24 characters and a line feed. Thread-safe (ctime_r).
std::string SystemTimeText();

// {"total": rows of list, "items": PageItems(list, start, limit), "systime": SystemTimeText()}.
Json::Value ListAnswer(const SessionList& list, int start, int limit);

// The indexes [begin, end) of the rows that PageItems takes from total rows.
struct PageRange {
  size_t begin;
  size_t end;
};
PageRange PageOf(size_t total, int start, int limit);

// ListAnswer of the rows of listing, which must be in order up to the page's end (Listing::Order).
Json::Value ListAnswer(const Listing& listing, int start, int limit);
