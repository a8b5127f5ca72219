// The details API that entry.cgi serves itself, "KALO.API.ConnectionDetails" version 1, for
// administrators only (105 for anyone else); reads, so neither audited nor in need of the token:
//   "get": a row as "list" gives it: "type" (its name, e.g. "CIFS") and "pid", with "from" (and "who")
//          to tell apart rows of one pid such as NFS clients; a web session by "who" and "from".
//          -> what the server knows of it now (see conn_details.h), or 121 when no such row is listed.
//   "idle": "rows", an array of 1 to kMaxIdleRows such rows -> {"idle": [seconds or null, ...]}, null
//          where the source does not say or the row is gone.
// 114 for a parameter that is missing or of another type, 117 when the log cannot be read.
#pragma once

#include <json/value.h>

#include <string>

#include "host/cgi/caller.h"
#include "host/cgi/cgi_output.h"
#include "host/cgi/form_data.h"
#include "syslib/details/conn_details.h"

namespace kalocgi {

constexpr Json::ArrayIndex kMaxIdleRows = 200;

bool IsDetailsMethod(const std::string& method);

// Reads a row's key from its members (type, pid, who, from). False when one is missing or malformed.
bool ReadConnKey(const Json::Value& row, kalo::ConnKey* key);

void ServeDetails(const std::string& method, const FormFields& params, const Caller& caller,
                  HostAnswer* answer);

}  // namespace kalocgi
