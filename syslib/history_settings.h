// Internal: how long and how much history the root keeps, from etc/history.conf (lines "keep_days = N"
// and "keep_mib = N"; "#" starts a comment). A missing file keeps the defaults.
#pragma once

namespace kalosys {

struct HistorySettings {
  long long keep_days = 90;
  long long keep_bytes = 256ll << 20;
};

// Reads the root's settings into *settings. A file that is a link, not regular or holds a line it
// cannot read leaves the defaults and is named in syslog: the history is never left unbounded.
void ReadHistorySettings(HistorySettings* settings);

}  // namespace kalosys
