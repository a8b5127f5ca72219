// NFS clients where the kernel's NFS server lists them: one folder per NFSv4 client under
// /proc/fs/nfsd/clients, whose "info" file names its address, state and minor version. No process
// serves them, so their rows have PID 0.
#pragma once

#include <time.h>

#include <string>

#include "feed.h"

namespace kalosync {

// Reads one client's info text into row (from, descr, type). *live is false for a client that is
// not (or no longer) confirmed. Returns false with the reason in *error when the text has no valid
// address. *renewed_ago, when given, gets the seconds since the client last renewed its lease, -1
// when the kernel does not say (older kernels write no such line).
bool ParseNfsClientInfo(const std::string& info, ConnRow* row, bool* live, std::string* error,
                        long long* renewed_ago = nullptr);

// Reads every client folder under dir; the folder's time is the client's connect time. A missing
// folder means no NFS server runs here: absent. The details hold, per client address, "versions" and
// "last_activity" (seconds since the epoch, when the kernel tells the lease's renewal).
FeedResult ReadNfsClients(const std::string& dir);

}  // namespace kalosync
