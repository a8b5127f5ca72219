// What kaloctl does, one function per command. Each prints its result on stdout, its refusals on
// stderr, and returns the exit code (0 done, 1 refused by the data). Each state-changing action is one
// function, so that its audit line is one call at its end.
#pragma once

#include <string>
#include <vector>

#include "tools/kaloctl/api_calls.h"

namespace kaloctl {

struct ListOptions {
  std::string filter;    // the API's "filter"; empty for none
  std::string sort_by;   // the API's "sort_by"
  bool reverse = false;  // oldest first (the API's "ASC") instead of newest first
  bool by_user = false;  // "list_by_user" of user instead of "list"
  std::string user;
  bool json = false;  // the API's items as JSON instead of the table
  bool idle = false;  // each item's idle time as the details reader tells it: a column, or "idle_seconds"
};

struct WebTarget {
  std::string who;
  std::string from;
};

int ListConnections(const ApiCalls& api, const Caller& caller, const ListOptions& options);

// Ends the service connections of the processes, as listed now, through "kick_connection".
int KickProcesses(const ApiCalls& api, const Caller& caller, const std::vector<unsigned int>& pids);

// Ends the web sessions of each user from each address through "kick_connection".
int KickWebSessions(const ApiCalls& api, const Caller& caller, const std::vector<WebTarget>& targets);

// Disables the users and ends their connections through "disable_user".
int DisableUsers(const ApiCalls& api, const Caller& caller, const std::vector<std::string>& names);

// Enables the users in one store of the user database, as kalo-user enable does.
int EnableUsers(const Caller& caller, const std::vector<std::string>& names);

}  // namespace kaloctl
