// Internal: the machine's own accounts, read straight from passwd and group files (never through NSS,
// which would see the exported users too), and the id range of the exported ones.
#pragma once

#include <map>
#include <set>
#include <string>

namespace kalosys {

// Every user gets a uid of this range and a private group of the same number.
constexpr unsigned kAccountFirstId = 70000;
constexpr unsigned kAccountLastId = 79999;

struct MachineAccounts {
  std::set<std::string> names;             // user and group names
  std::set<unsigned> ids;                  // uids and gids
  std::map<std::string, unsigned> groups;  // group name to gid
};

// Reads etc_dir/passwd and etc_dir/group. A missing file holds nothing. Returns 0, or -1 with the error
// set.
int ReadMachineAccounts(const std::string& etc_dir, MachineAccounts* machine);

// The KALO_ACCOUNT_NAME_* verdict of the name's form alone (0 when a Linux account can carry it).
int AccountNameForm(const char* name);

}  // namespace kalosys
