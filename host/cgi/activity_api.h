// The activity API that entry.cgi serves itself, "KALO.API.Activity" version 1, for administrators
// only (105 for anyone else):
//   "list": "start" (from 0) and "limit" (1 to kMaxActivityLimit, default 50) -> {"items", "total",
//           "start", "complete"}: the audit trail's lines newest first. It reads var/audit.log and then
//           var/audit.log.1 from their ends, at most kActivityWindowBytes of both together; "total"
//           counts the lines of that window, and "complete" is false when older lines lie beyond it.
// An item shows only members it knows, each checked for its type and bounded: "time", "caller",
// "client", "through", "api", "method", "code", "ended", "locked_out" (true when present), "users"
// (the named accounts the call acted on), "connections" (how many it was asked to end), and for the
// summaries of calls without a session "minute" and "calls_without_session". Never a raw line.
#pragma once

#include <json/value.h>

#include <string>

#include "host/cgi/caller.h"
#include "host/cgi/cgi_output.h"
#include "host/cgi/form_data.h"

namespace kalocgi {

constexpr size_t kActivityWindowBytes = 4 * 1024 * 1024;
constexpr int kMaxActivityLimit = 200;

// The item of one audit line, or null when the line is no JSON object.
Json::Value ActivityItem(const std::string& line);

// Serves method for caller, reading the audit trail under root; an unknown method answers 101.
void ServeActivity(const std::string& method, const FormFields& params, const Caller& caller,
                   const std::string& root, HostAnswer* answer);

}  // namespace kalocgi
