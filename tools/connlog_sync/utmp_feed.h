// Logins from the system's login records (utmp): one row per live login, with the user, the client
// address, the login time, the terminal as the description, and the process that serves it.
#pragma once

#include <stddef.h>

#include <string>

#include "feed.h"
#include "process_table.h"

namespace kalosync {

// A login-records file larger than this is not a login-records file.
constexpr size_t kMaxUtmpBytes = 16 << 20;

// Turns the bytes of a login-records file into rows. Only user-process records whose process is still
// there count. A size that is no whole number of records, or more than kMaxUtmpBytes, is malformed.
FeedResult ParseUtmp(const std::string& bytes, const ProcessTable& processes);

// Reads the login-records file at path (under a shared lock, as the C library's readers take it). A
// missing file is absent.
FeedResult ReadUtmp(const std::string& path, const ProcessTable& processes);

}  // namespace kalosync
