// The audit log var/audit.log under the root: one JSON line for each call that changes state, refused
// ones included, with the time, the caller, the client address, the call, what was asked and the
// answer code. Secrets never reach it: parameters that carry a password, token or session id are left
// out, and so is any value too long for a log line.
#pragma once

#include <json/value.h>

#include <string>

#include "form_data.h"

namespace kalocgi {

struct AuditEntry {
  std::string caller;  // the session's user; for a login, the account once it succeeded; else empty
  std::string client;  // REMOTE_ADDR
  std::string api;
  std::string method;
  Json::Value asked;  // from AuditParams
  int code = 0;       // 0 for a success answer, else the error code
};

// The parameters of a call as the audit log shows them: each value as the host reads it (JSON or
// text), without api, version and method, secrets left out by name, long values replaced by
// {"left_out_bytes": N}.
Json::Value AuditParams(const FormFields& params);

// The entry as one line of JSON, line end included.
std::string FormatAuditLine(const AuditEntry& entry, const std::string& time_text);

// Appends the entry to root/var/audit.log (mode 0600) in one write. False (logged) on failure.
bool WriteAudit(const std::string& root, const AuditEntry& entry);

}  // namespace kalocgi
