// Which of a call's parameters its audit line shows, alike for every front end: those its rule names
// (kalo/call_rules.h), each value at most 2048 bytes, secrets left out by name even when named.
#pragma once

#include <json/value.h>

#include <map>
#include <string>
#include <vector>

namespace kalohost {

// A call's parameters by name, each value still as text.
using TextParams = std::map<std::string, std::string>;

// The parameters of a call as the audit log shows them: the values of the parameters named in fields,
// each as the host reads it (JSON or text), secrets left out by name, long values replaced by
// {"left_out_bytes": N}.
Json::Value AuditParams(const TextParams& params, const std::vector<std::string>& fields);

}  // namespace kalohost
