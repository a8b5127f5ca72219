// The NFS feeders' details in the form the connection details file keeps them.
#include "nfs_details.h"

#include <json/json.h>

namespace kalosync {

Json::Value NfsDetailsJson(const std::vector<NfsClientDetails>& details) {
  Json::Value clients(Json::objectValue);
  for (const NfsClientDetails& known : details) {
    Json::Value& client = clients[known.from];
    Json::Value& versions = client["versions"];
    if (!versions.isArray()) versions = Json::Value(Json::arrayValue);
    for (const std::string& version : known.versions) versions.append(version);
    if (known.last_call != 0) client["last_activity"] = static_cast<Json::Int64>(known.last_call);
  }
  return clients;
}

}  // namespace kalosync
