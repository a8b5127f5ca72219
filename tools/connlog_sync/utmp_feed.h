// Logins from the system's login records (utmp): one row per live login, with the user, the client
// address, the login time, the terminal as the description, and the process that serves it.
#pragma once

#include <stddef.h>

#include <map>
#include <set>
#include <string>

#include "feed.h"
#include "process_table.h"

namespace kalosync {

// A login-records file larger than this is not a login-records file.
constexpr size_t kMaxUtmpBytes = 16 << 20;

// Sessions that another feeder already lists (by the process that opened them), and the terminal of
// each that a login record names.
struct ClaimedSessions {
  std::set<pid_t> pids;
  std::map<pid_t, std::string> lines;  // filled by the feeder
};

// Turns the bytes of a login-records file into rows. Only user-process records whose process is still
// there and is served by a login service count (see FindServingProcess); a record of a claimed session
// (one whose process or an ancestor is in claimed->pids) gives no row but its terminal. A size that is
// no whole number of records, or more than kMaxUtmpBytes, is malformed.
FeedResult ParseUtmp(const std::string& bytes, const ProcessTable& processes,
                     ClaimedSessions* claimed = nullptr);

// Reads the login-records file at path (under a shared lock, as the C library's readers take it). A
// missing file is absent.
FeedResult ReadUtmp(const std::string& path, const ProcessTable& processes,
                    ClaimedSessions* claimed = nullptr);

}  // namespace kalosync
