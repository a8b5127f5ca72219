// The page's side of the audit trail: the entry handed to the system library, which writes the line
// (bounded to kMaxAuditLine bytes), rotates the log and sends the syslog copy for every front end alike.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "host/cgi/form_data.h"

namespace kalocgi {

constexpr size_t kMaxAuditLine = 4096;

struct AuditEntry {
  std::string caller;  // the session's user; for a login, the account once it succeeded; else empty
  std::string client;  // REMOTE_ADDR
  std::string api;
  std::string method;
  Json::Value asked;       // from kalohost::AuditParams
  int code = 0;            // 0 for a success answer, else the error code
  Json::Value locked_out;  // for a failed login that started a lock-out, what LoginGuard::Failed gives
  int ended = -1;          // connections the call ended; negative for a call that ends none
};

// Hands the entry to the system library's audit trail, through "web". False (logged) on failure.
bool WriteAudit(const AuditEntry& entry);

}  // namespace kalocgi
