// The pass that writes: the rows of every feeder that could be trusted go to the system library's
// multi-source writer in one call, and so in one transaction.
#include "sync_pass.h"

#include <string>

#include "kalo/kalo_sys_admin.h"
#include "nfs_feed.h"
#include "smb_feed.h"
#include "sync_log.h"
#include "utmp_feed.h"

namespace kalosync {

const char* SourceName(Feeder feeder) {
  switch (feeder) {
    case kLoginsFeeder:
      return "utmp";
    case kSmbFeeder:
      return "smbstatus";
    case kNfsFeeder:
      return "nfsd";
    default:
      return "";
  }
}

std::vector<FeederRun> ReadFeeders(const SyncSettings& settings, unsigned mask,
                                   const ProcessTable& processes) {
  std::vector<FeederRun> runs;
  if (mask & kLoginsFeeder) runs.push_back({kLoginsFeeder, ReadUtmp(settings.utmp_path, processes)});
  if (mask & kSmbFeeder) runs.push_back({kSmbFeeder, ReadSmbStatus(settings.smbstatus)});
  if (mask & kNfsFeeder) runs.push_back({kNfsFeeder, ReadNfsClients(settings.nfsd_clients)});
  return runs;
}

PassResult StoreRuns(std::vector<FeederRun> runs) {
  PassResult pass;
  pass.runs = std::move(runs);
  std::vector<std::vector<KALO_CURCONN>> records;
  std::vector<KALO_CURCONN_SOURCE> sources;
  records.reserve(pass.runs.size());
  for (FeederRun& run : pass.runs) {
    if (run.result.status == FeedStatus::kMalformed) {
      KALO_SYNC_LOG("%s: %s; its connections are left as they were", SourceName(run.feeder),
                    LogText(run.result.error).c_str());
      pass.malformed = true;
      continue;
    }
    records.emplace_back();
    for (ConnRow& row : run.result.rows) {
      records.back().push_back(
          KALO_CURCONN{row.pid, &row.time[0], &row.from[0], &row.who[0], &row.descr[0], row.type});
    }
    sources.push_back(KALO_CURCONN_SOURCE{SourceName(run.feeder), records.back().data(),
                                          static_cast<int>(records.back().size())});
  }
  if (sources.empty()) {
    pass.stored = true;
    return pass;
  }
  if (KALOCurConnSyncSources(sources.data(), static_cast<int>(sources.size())) < 0) {
    KALO_SYNC_LOG("Failed to store the connections (error 0x%x).", static_cast<unsigned>(ORVEXErrGet()));
    return pass;
  }
  pass.stored = true;
  return pass;
}

}  // namespace kalosync
