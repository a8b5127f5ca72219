// entry.cgi's side of the root service (kalo/root_service.h) for its own steps: the login, the session
// check, the logout and the audit line, each one request and one answer. The answers carry plain values
// that the callers turn into the same answers and cookies as when they do the step themselves.
#pragma once

#include <string>

#include "host/cgi/audit_log.h"
#include "host/cgi/auth_api.h"
#include "host/cgi/caller.h"

namespace kalocgi {

// The login through the service; result->code is kErrorFailed when the service cannot be asked.
void ServiceLogin(const LoginRequest& request, LoginResult* result);

// The session check of id from client through the service, as CheckSession answers it.
CallerStatus ServiceCheckSession(const std::string& id, const std::string& client, Caller* caller);

// Ends the session of id from client through the service. Returns the service's code (0 done), or
// kErrorFailed when it cannot be asked.
int ServiceLogout(const std::string& id, const std::string& client);

// Hands the audit entry to the service, which counts a call without a session into its minute's
// summary. False (logged) on failure.
bool ServiceAudit(const AuditEntry& entry);

}  // namespace kalocgi
