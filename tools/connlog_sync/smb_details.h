// What Samba's status report tells of each smbd process beyond its rows: the sessions it serves
// (user, dialect, encryption, signing) and the files it holds open, with their share modes, oplocks,
// leases and byte-range locks. Kept by the feeder for the details of a connection.
#pragma once

#include <json/value.h>

namespace kalosync {

// At most this many open files are kept per process, and this many locks per file.
constexpr unsigned kMaxSmbFilesPerProcess = 256;
constexpr unsigned kMaxSmbLocksPerFile = 64;

// An object keyed by the decimal pid: {"sessions":[{"user","dialect","encryption","signing"}],
// "files":[{"path","share_path","opened_at","access","sharemode","oplock","lease","locks":[...]}],
// "files_cut": true when there were more}. Entries of another shape are skipped, never trusted.
Json::Value SmbDetailsOf(const Json::Value& report);

}  // namespace kalosync
