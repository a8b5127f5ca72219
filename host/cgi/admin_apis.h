// The administration APIs that entry.cgi serves itself beside the login API: KALO.API.Accounts,
// KALO.API.Activity, KALO.API.ConnectionDetails and KALO.API.History (for every user, each seeing their
// own), each version 1. The entry authenticates the caller and checks POST and the token of the calls that
// change state before it hands a call over.
#pragma once

#include <string>

#include "host/cgi/caller.h"
#include "host/cgi/cgi_output.h"
#include "host/cgi/form_data.h"

namespace kalocgi {

bool IsAdminApiCall(const std::string& api, int version, const std::string& method);

// Serves a call for which IsAdminApiCall is true.
void ServeAdminApi(const std::string& api, const std::string& method, const FormFields& params,
                   const Caller& caller, const std::string& root, HostAnswer* answer);

}  // namespace kalocgi
