// The form of one session-file line: "<id>":{"user":...,"client":...,"login_time":...,"seq":...,
// "agent":...}. Apart from the store so that tests and benchmarks write lines exactly as the host does
// without taking in the store's system calls.
#pragma once

#include <string>

namespace kalocgi {

// The session line's key: the id as a JSON string followed by the member's colon.
std::string SessionKey(const std::string& id);

// The value part of a session line (after the key): {"user":...,"client":...,"login_time":...,
// "seq":...,"agent":...}.
std::string SessionValue(const std::string& user, const std::string& client, long long login_time,
                         unsigned int seq, const std::string& agent);

}  // namespace kalocgi
