// Storing accounts as disabled or enabled: each record read with KALOUserGet, only its disabled flag
// changed, all of them stored in one KALOUserSet, whose own check refuses to leave the system without
// an enabled administrator and which exports the change to the machine's services. The Accounts API
// and the root service's set_disabled share it.
#pragma once

#include <string>
#include <vector>

namespace kalocgi {

struct DisabledFlag {
  std::string name;
  bool disabled = false;
};

// Stores the flags; every account changes or none. Returns 0, or the answer's code: kErrorNoSuchUser,
// kErrorLastAdmin, kErrorFailed (logged).
int StoreDisabledFlags(const std::vector<DisabledFlag>& flags);

}  // namespace kalocgi
