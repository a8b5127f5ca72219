// Which calls only read. Every other call counts as one that changes state: it must come by POST with
// the session's anti-forgery token and leaves an audit line. A method that a module adds later is
// therefore guarded until it is named here.
#pragma once

#include <string>
#include <vector>

namespace kalocgi {

constexpr char kAuthApi[] = "KALO.API.Auth";

bool IsReadOnlyCall(const std::string& api, const std::string& method);

// The parameters that the audit line of a call shows: what the call acts on. None for a call that is
// not named here, so an unknown parameter can never fill the log.
std::vector<std::string> AuditedParams(const std::string& api, const std::string& method);

// Whether the audit line of a call tells how many connections it ended (kick_connection, disable_user).
bool EndsConnections(const std::string& api, const std::string& method);

}  // namespace kalocgi
