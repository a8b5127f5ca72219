// The history API that entry.cgi serves itself, "KALO.API.History" version 1, for every logged-in
// user: administrators see everyone's ended connections, anyone else only their own (the rows of
// their name but for ASCII letter case).
//   "list": "start" (from 0), "limit" (1 to kMaxHistoryLimit, default 50), "filter" (a text, matched
//           as the connections' "list" matches), "type" (a type's name, e.g. "CIFS"), "since" and
//           "until" (seconds since the epoch: the connection was open at some moment between them)
//           -> {"items": [{"who", "from", "type", "descr", "pid", "start", "end", "how", "by"}],
//           "total"}, newest end first. 114 for a parameter of the wrong kind or range, 117 for a
//           filter the connections' search refuses or a history that cannot be read.
// The history file is read directly: it is the web server's group's to read, as the connection log is,
// and holds nothing the connection log did not show.
#pragma once

#include <json/value.h>

#include <string>

#include "host/cgi/caller.h"
#include "host/cgi/cgi_output.h"
#include "host/cgi/form_data.h"

namespace kalocgi {

constexpr int kMaxHistoryLimit = 200;

// Serves method for caller; an unknown method answers 101.
void ServeHistory(const std::string& method, const FormFields& params, const Caller& caller,
                  HostAnswer* answer);

}  // namespace kalocgi
