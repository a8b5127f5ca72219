// kalo-connlog watch: keeps the connection log current until SIGINT or SIGTERM. It syncs everything
// once, then probes the sources every second and re-runs only the feeders whose source changed or one
// of whose connections' processes has ended, so a change shows within two seconds and an idle
// machine costs a few system calls a second.
#pragma once

#include "process_table.h"
#include "sync_settings.h"

namespace kalosync {

// Runs until SIGINT or SIGTERM arrives. Returns 0 then; 1 when the signals cannot be set up.
int Watch(const SyncSettings& settings, const ProcessTable& processes);

}  // namespace kalosync
