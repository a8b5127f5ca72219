// The connection log as session rows, one per server process (one record per share or resource it
// serves, folded into one row listing what it serves). The sort and the fold are ServiceRows'.
#include "sources/service_sessions.h"

#include "base/log.h"

bool GetServiceRows(ServiceRows& rows) {
  if (rows.Read()) return true;
  // A fixed text, kept word for word.
  KALO_LOG("Failed to get current log.");
  return false;
}

bool GetSDKSessions(SessionList& list) {
  ServiceRows rows;
  if (!GetServiceRows(rows)) return false;
  SessionList sessions;
  for (size_t row = 0; row < rows.size(); ++row) {
    sessions.emplace_back();
    rows.Fill(row, &sessions.back());
  }
  list.splice(list.end(), sessions);
  return true;
}
