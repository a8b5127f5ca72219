// NFS clients where the kernel's NFS server lists them: one folder per NFSv4 client under
// /proc/fs/nfsd/clients, whose "info" file names its address, state and minor version. No process
// serves them, so their rows have PID 0.
#pragma once

#include <time.h>

#include <string>
#include <vector>

#include "feed.h"
#include "nfs_details.h"

namespace kalosync {

// Reads one client's info text into row (from, descr, type). *live is false for a client that never
// was confirmed; a courtesy client's description ends in " (idle)". Returns false with the reason in *error
// when the text has no valid address.
// details, when not null, gets the client's version and its last lease renewal (now less the seconds the
// kernel counts since it).
bool ParseNfsClientInfo(const std::string& info, ConnRow* row, bool* live, std::string* error,
                        NfsClientDetails* details = nullptr, time_t now = 0);

// Reads every client folder under dir; the folder's time is the client's connect time. A missing
// folder means no NFS server runs here: absent. details, when not null, gets those of each listed client.
FeedResult ReadNfsClients(const std::string& dir, std::vector<NfsClientDetails>* details = nullptr);

}  // namespace kalosync
