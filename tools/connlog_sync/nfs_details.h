// What the NFS feeders know of each client they list beyond its row (its NFS versions, its last call),
// kept beside the connection log for the pages that show a connection's details: one file per feeder,
// ROOT/run/nfs-clients.SOURCE, a JSON line per listed client, replaced whole after each stored pass.
//   {"from":"192.0.2.7","versions":["NFSv4.1"],"last_call":"2026/12/25 20:02:10"}
// last_call is empty where the server does not tell it.
#pragma once

#include <json/value.h>
#include <time.h>

#include <string>
#include <vector>

namespace kalosync {

struct NfsClientDetails {
  std::string from;
  std::vector<std::string> versions;  // "NFSv3", "NFSv4.0", ...
  time_t last_call = 0;               // 0: not known
};

// The file of source ("nfsd", "ganesha") under the root's run folder.
std::string NfsDetailsPath(const std::string& run_dir, const std::string& source);

// The details as the connection details file keeps them: per client address, "versions" and
// "last_activity" (seconds since the epoch, where known).
Json::Value NfsDetailsJson(const std::vector<NfsClientDetails>& details);

// The JSON lines of details.
std::string NfsDetailsText(const std::vector<NfsClientDetails>& details);

// Replaces the file of source in run_dir (ROOT/run, which must be ours and writable by nobody else; its
// files are 0640 when it is setgid to the web server's group, else 0600) by details, never through a
// link. Returns 1 when written, 0 when run_dir does not exist, -1 with the reason in *error.
int WriteNfsDetails(const std::string& run_dir, const std::string& source,
                    const std::vector<NfsClientDetails>& details, std::string* error);

}  // namespace kalosync
