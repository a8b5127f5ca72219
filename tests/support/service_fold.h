// The order and the fold of the service rows on a session list, one row at a time: the tests and the
// benchmarks weigh ServiceRows against them.
#pragma once

#include "session/session.h"

// Ascending by pid, a process's other rows before its NFS rows, NFS rows by client address, then by
// description, time, who, from and type.
bool SDKSessionCmp(const Session& a, const Session& b);

// Folds neighbouring rows of one process (NFS: of one process and address) into the first of them, in
// place; rows of pid 0 are never folded (see the .cc).
void SDKSessionListMerge(SessionList& list);
