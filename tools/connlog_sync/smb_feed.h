// The SMB feeder: runs the status program (smbstatus, or the one a setting names) for its JSON report.
// No such program means Samba is not installed here: the source is absent.
#pragma once

#include <string>

#include "feed.h"

namespace kalosync {

// How long the status program may take before its report is given up.
constexpr int kSmbStatusTimeoutMs = 15000;

FeedResult ReadSmbStatus(const std::string& program, int timeout_ms = kSmbStatusTimeoutMs);

}  // namespace kalosync
