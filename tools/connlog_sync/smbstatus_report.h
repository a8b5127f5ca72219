// SMB sessions from Samba's own JSON status report (smbstatus --json): one row per share in use,
// served by the smbd process that holds the tree connection, with the session's user, the client
// address, the connect time and the share name.
#pragma once

#include <stddef.h>

#include <string>

#include "feed.h"

namespace kalosync {

// A status report larger than this is not trusted (some 60,000 sessions).
constexpr size_t kMaxSmbStatusBytes = 64 << 20;

// Turns a report into rows. A report that is no JSON object of "sessions" and "tcons", a tree
// connection without a share, process or valid connect time, or a text holding a NUL is malformed.
// The IPC$ pipe share is no share in use and gives no row; neither does a tree connection whose
// session has already gone from the report.
FeedResult ParseSmbStatusReport(const std::string& report);

// "2026-12-22T16:05:48.220624+00:00" (fraction optional, "Z" or an offset with or without the colon)
// as seconds since the epoch. Returns false when text has another form.
bool ParseIsoTime(const std::string& text, time_t* out);

}  // namespace kalosync
