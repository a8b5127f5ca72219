// The service connections source: the connection log read through the system library, one row per
// server process (NFS: per process and client address), appended to a caller's session list.
#pragma once

#include "session/session.h"
#include "sources/service_rows.h"

// Appends the rows of the connection log to list. False, with list unchanged, when the log cannot be
// read; true also when it holds no connection.
bool GetSDKSessions(SessionList& list);

// The same rows without copying them out of the log's block; false (logged) when it cannot be read.
bool GetServiceRows(ServiceRows& rows);
