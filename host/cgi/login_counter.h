// The login counter: each new web session gets the next number, which the connection list shows as the
// session's pid. The last number is kept in a file of its own, so that a number is not given again
// after the sessions that had it have ended.
#pragma once

#include <string>

namespace kalocgi {

// The number after both the stored one and every seq in the session file, stored as the new last
// one. Never 0. Call it inside the session critical section.
unsigned int NextLoginSeq(const std::string& session_file, const std::string& counter_file);

}  // namespace kalocgi
