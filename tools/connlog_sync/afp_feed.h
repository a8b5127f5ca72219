// The AFP feeder: netatalk's afpstats (afp.conf's "afpstats = yes") reports each logged-in session on
// D-Bus, as org.netatalk.AFPStats's GetUsers. The feeder asks it over the bus socket a setting names and
// lists each session with its user, its own afpd process (which a kick ends), its client and its
// volumes. No socket or no afpstats on the bus means netatalk does not run: the source is absent.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "feed.h"
#include "process_table.h"

namespace kalosync {

// How long afpstats may take to answer a pass, and the watcher's probe every second.
constexpr int kAfpStatsTimeoutMs = 5000;
constexpr int kAfpStatsProbeTimeoutMs = 1000;

// The lines GetUsers answered and the process that owns afpstats' name on the bus (the listening afpd),
// or why there are none.
struct AfpStatsAnswer {
  FeedStatus status = FeedStatus::kRead;
  std::vector<std::string> lines;
  pid_t owner = 0;
  std::string error;
};
AfpStatsAnswer AskAfpStats(const std::string& bus_socket, int timeout_ms = kAfpStatsTimeoutMs);

// The rows of the sessions in answer: only those whose process is an afpd child of the owner, logged
// in and with a client connected (proc is "/proc" on the machine).
FeedResult AfpRows(const AfpStatsAnswer& answer, const ProcessTable& processes, const std::string& proc);

// The watcher's probe: the rows afpstats gives now, as one text ("-" when the feeder is off).
std::string AfpStatsFingerprint(const std::string& bus_socket, const ProcessTable& processes);

// Asks and makes the rows; an empty bus_socket turns the feeder off (absent).
FeedResult ReadAfpStats(const std::string& bus_socket, const ProcessTable& processes);

}  // namespace kalosync
