// One sync pass: the chosen feeders read their sources, and everything they saw is stored in one
// transaction, each feeder as a source of its own in the connection log. A malformed source is logged
// and left with its earlier rows; an absent one is emptied; rows of other writers are never touched.
#pragma once

#include <string>
#include <vector>

#include "feed.h"
#include "process_table.h"
#include "sync_settings.h"

namespace kalosync {

enum Feeder : unsigned {
  kLoginsFeeder = 1,
  kSmbFeeder = 2,
  kNfsFeeder = 4,
  kAllFeeders = 7,
};

// The connection log's source name of a feeder: "utmp", "smbstatus" or "nfsd".
const char* SourceName(Feeder feeder);

struct FeederRun {
  Feeder feeder;
  FeedResult result;
};

struct PassResult {
  std::vector<FeederRun> runs;  // one per chosen feeder, in the order above
  bool stored = false;          // the sources that were read are stored (true also when none was)
  bool malformed = false;       // a feeder's source was malformed
};

// Reads the sources of the feeders in mask.
std::vector<FeederRun> ReadFeeders(const SyncSettings& settings, unsigned mask,
                                   const ProcessTable& processes);

// Stores the runs that were read or found absent, logging each malformed one and a failed store.
PassResult StoreRuns(std::vector<FeederRun> runs);

inline PassResult SyncPass(const SyncSettings& settings, unsigned mask, const ProcessTable& processes) {
  return StoreRuns(ReadFeeders(settings, mask, processes));
}

}  // namespace kalosync
