// One sync pass: the chosen feeders read their sources, and everything they saw is stored in one
// transaction, each feeder as a source of its own in the connection log. A malformed source is logged
// and left with its earlier rows; an absent one is emptied; rows of other writers are never touched.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "feed.h"
#include "process_table.h"
#include "sync_settings.h"

namespace kalosync {

enum Feeder : unsigned {
  kLoginsFeeder = 1,
  kSmbFeeder = 2,
  kNfsFeeder = 4,
  kPamFeeder = 8,  // always read with the login records, which it takes sessions from
  kGaneshaFeeder = 16,
  kAfpFeeder = 32,
  kAllFeeders = 63,
};

// The connection log's source name of a feeder: "utmp", "smbstatus", "nfsd", "pam", "ganesha" or
// "afpstats".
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

// Reads the sources of the feeders in mask. The login records and the PAM sessions are read together
// (either brings the other), so a session both report is listed once, by the PAM feeder.
std::vector<FeederRun> ReadFeeders(const SyncSettings& settings, unsigned mask,
                                   const ProcessTable& processes);

// Stores the runs that were read or found absent, logging each malformed one and a failed store.
PassResult StoreRuns(std::vector<FeederRun> runs);

// One pass; with the PAM sessions in mask it holds their folder's lock from reading to storing.
PassResult SyncPass(const SyncSettings& settings, unsigned mask, const ProcessTable& processes);

// A pass for a caller that holds the lock itself.
inline PassResult SyncPassLocked(const SyncSettings& settings, unsigned mask, const ProcessTable& processes) {
  return StoreRuns(ReadFeeders(settings, mask, processes));
}

}  // namespace kalosync
