// The accounts API that entry.cgi serves itself, "KALO.API.Accounts" version 1, for administrators
// only (105 for anyone else):
//   "list": every account of the user database in name order -> {"accounts": [{"name", "is_admin",
//           "disabled"}], "total"};
//   "enable", "disable" (POST with the token): "users", an array of 1 to kMaxAccountNames names ->
//           {"users": the names, sorted, each once}. All are stored in one KALOUserSet, so either every
//           one changes or none; a change that would leave no enabled administrator is refused (120).
// The audit line is written by the entry like that of every other call that changes state.
#pragma once

#include <string>

#include "host/cgi/caller.h"
#include "host/cgi/cgi_output.h"
#include "host/cgi/form_data.h"

namespace kalocgi {

constexpr size_t kMaxAccountNames = 256;

constexpr int kErrorBadParameter = 114;  // "users" is missing, no array of names, or too long
constexpr int kErrorLastAdmin = 120;     // the change would leave no enabled administrator
constexpr int kErrorNoSuchUser = 121;    // a named account does not exist; nothing was changed

bool IsAccountsMethod(const std::string& method);

// Serves method for caller; an unknown method answers 101.
void ServeAccounts(const std::string& method, const FormFields& params, const Caller& caller,
                   HostAnswer* answer);

}  // namespace kalocgi
