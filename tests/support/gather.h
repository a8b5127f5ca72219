// Every current connection in one session list: the service connections first, then the web sessions,
// the rows Listing::Gather keeps as ids, for the benchmarks that weigh the two.
#pragma once

#include "kalo/kalo_webapi.h"
#include "session/session.h"

// Appends the rows of both sources to list. Both are always asked, so each logs its own failure; true
// only when both were read.
bool GatherConnections(KALO::APIRequest* request, SessionList& list);
