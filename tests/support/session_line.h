// Session-file lines for tests and benchmarks, written by the host's own key and value writers so that
// a planted line is byte for byte one the host would write. Deliberately broken lines stay raw texts
// in the tests that plant them.
#pragma once

#include <string>

namespace kalotest {

// 2025/12/22 13:20:00 UTC, the login time of a session that a test does not care about.
constexpr long long kSessionLoginTime = 1766409600;
constexpr const char* kSessionAgent = "Firefox on Linux";

// One session line, line end included.
std::string SessionLine(const std::string& id, const std::string& user, const std::string& client,
                        long long login_time = kSessionLoginTime, unsigned int seq = 1,
                        const std::string& agent = kSessionAgent);

}  // namespace kalotest
