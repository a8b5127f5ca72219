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

// Ascending by pid, a process's other rows before its NFS rows, NFS rows by client address, then by
// description, time, who, from and type.
bool SDKSessionCmp(const Session& a, const Session& b);

// Folds neighbouring rows of one process (NFS: of one process and address) into the first of them, in
// place; rows of pid 0 are never folded (see the .cc).
void SDKSessionListMerge(SessionList& list);
