// The connection table that kaloctl list prints, as loginctl prints sessions: a header, one aligned
// line per connection, and a count.
#pragma once

#include <json/value.h>

#include <string>

namespace kaloctl {

// The type of the web server's own login sessions, whose "pid" is the host's login counter and no
// process.
extern const char kWebSessionType[];

// The table of the items of a "list" answer (objects with time, who, from, type, descr, pid):
// columns PID, TIME, ACCOUNT, CLIENT, SERVICE, RESOURCE, each as wide as its widest cell in terminal
// columns; the PID of a web session shows as "-". With idle, an IDLE column after SERVICE shows each
// item's "idle_seconds" (IdleText). The last line is "N connections.".
std::string FormatConnTable(const Json::Value& items, bool idle = false);

// Seconds of idle time as people read them ("45s", "12m", "3h05m", "2d04h"), "unknown" for null.
std::string IdleText(const Json::Value& seconds);

}  // namespace kaloctl
