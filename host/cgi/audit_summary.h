// Calls without a valid session (failed logins, calls with no, a stale or an expired cookie) are
// audited in short, since anyone can make them: in each minute the first call of a client address
// gets its own line and the others are only counted, and the count becomes one summary line once the
// minute is over (written by the next such call or by kalo-web-prune):
//   {"time":...,"client":...,"minute":"YYYY/MM/DD HH:MM","calls_without_session":N}
// At most kMaxClientsPerMinute addresses get lines of their own in a minute; calls from further ones
// are counted under the client "other". The counts live in the state database.
#pragma once

#include <string>

#include "host/cgi/audit_log.h"

namespace kalocgi {

constexpr long long kMaxClientsPerMinute = 64;

// Audits the entry of a call without a valid session. False (logged) on failure; the entry is then
// written in full, so nothing goes unaudited.
bool AuditWithoutSession(const std::string& root, const AuditEntry& entry);

// Audits the entry of any call: one without a caller and without a lock-out as AuditWithoutSession
// does, any other in full. False (logged) on failure.
bool AuditCall(const std::string& root, const AuditEntry& entry);

// Writes the summary lines of the minutes that are over. False (logged) on failure, also when a line
// could not be written: its count is kept and written by the next run that can.
bool FlushAuditSummaries(const std::string& root);

}  // namespace kalocgi
