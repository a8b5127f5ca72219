// What the NFS feeders know of each client they list beyond its row (its NFS versions, its last call),
// for the connection details file the pass keeps (sections "nfs" and "nfs_ganesha").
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

// The details as the connection details file keeps them: per client address, "versions" and
// "last_activity" (seconds since the epoch, where known).
Json::Value NfsDetailsJson(const std::vector<NfsClientDetails>& details);

}  // namespace kalosync
