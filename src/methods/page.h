// What the listing methods answer: one page of a sorted session list as JSON items, the row count and
// the server's time, in one object.
#pragma once

#include <json/value.h>

#include <string>

#include "methods/listing.h"
#include "session/session.h"

// The local time as ctime gives it: 24 characters and a line feed. Thread-safe (ctime_r).
std::string SystemTimeText();

// The indexes [begin, end) of the rows with index i, start <= i < start + limit. A limit of 0 or less
// means every row from start on. The bound is computed in 64 bits, so no pair of ints overflows.
struct PageRange {
  size_t begin;
  size_t end;
};
PageRange PageOf(size_t total, int start, int limit);

// {"total": rows of listing, "items": the JSON items of the page's rows in order, "systime":
// SystemTimeText()}; the rows must be in order up to the page's end (Listing::Order).
Json::Value ListAnswer(const Listing& listing, int start, int limit);

// ListAnswer's compact JSON text, written without the tree: the bytes the host writes for it.
std::string ListAnswerText(const Listing& listing, int start, int limit);
