// The audit log var/audit.log under the root: one JSON line for each call that changes state, refused
// ones included, with the time, the caller, the client address, the call, what was asked and the
// answer code. A line shows only the parameters that its call acts on (call_policy's table), each value
// at most 2048 bytes and the whole line at most kMaxAuditLine bytes. Secrets never reach it: parameters
// that carry a password, token or session id are left out even when named. Once the log holds
// kAuditRotateBytes it is renamed to audit.log.1 (audit.log.1 to .2, ...), and kAuditKeptFiles old
// logs are kept.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "form_data.h"

namespace kalocgi {

constexpr size_t kMaxAuditLine = 4096;
constexpr size_t kAuditRotateBytes = 8 * 1024 * 1024;
constexpr int kAuditKeptFiles = 4;

struct AuditEntry {
  std::string caller;  // the session's user; for a login, the account once it succeeded; else empty
  std::string client;  // REMOTE_ADDR
  std::string api;
  std::string method;
  Json::Value asked;       // from AuditParams
  int code = 0;            // 0 for a success answer, else the error code
  Json::Value locked_out;  // for a failed login that started a lock-out, what LoginGuard::Failed gives
};

// The parameters of a call as the audit log shows them: the values of the parameters named in fields,
// each as the host reads it (JSON or text), secrets left out by name, long values replaced by
// {"left_out_bytes": N}.
Json::Value AuditParams(const FormFields& params, const std::vector<std::string>& fields);

// The entry as one line of JSON, line end included, at most kMaxAuditLine bytes: when it would be
// longer, the longest asked values are left out first.
std::string FormatAuditLine(const AuditEntry& entry, const std::string& time_text);

// The local time as an audit line shows it.
std::string AuditTimeText(time_t at);

// Appends the entry to root/var/audit.log (mode 0600) in one write. False (logged) on failure.
bool WriteAudit(const std::string& root, const AuditEntry& entry);

// Appends one line, rotating the log first once it holds rotate_bytes. False (logged) on failure.
bool WriteAuditLine(const std::string& root, const std::string& line,
                    size_t rotate_bytes = kAuditRotateBytes);

}  // namespace kalocgi
