// The pass that writes: the rows of every feeder that could be trusted go to the system library's
// multi-source writer in one call, and so in one transaction.
#include "sync_pass.h"

#include <unistd.h>

#include <string>

#include "kalo/kalo_sys_admin.h"
#include "nfs_feed.h"
#include "pam_feed.h"
#include "pam_sessions.h"
#include "smb_feed.h"
#include "sync_log.h"
#include "utmp_feed.h"

namespace kalosync {

namespace {

// A pass waits this long for a hook or another pass that stores the PAM sessions.
constexpr int kPamLockWaitMs = 3000;

}  // namespace

const char* SourceName(Feeder feeder) {
  switch (feeder) {
    case kLoginsFeeder:
      return "utmp";
    case kSmbFeeder:
      return "smbstatus";
    case kNfsFeeder:
      return "nfsd";
    case kPamFeeder:
      return "pam";
    default:
      return "";
  }
}

std::vector<FeederRun> ReadFeeders(const SyncSettings& settings, unsigned mask,
                                   const ProcessTable& processes) {
  std::vector<FeederRun> runs;
  if (mask & (kLoginsFeeder | kPamFeeder)) {
    PamFeedResult pam = ReadPamFeed(settings.pam_sessions, processes);
    ClaimedSessions claimed;
    claimed.pids.insert(pam.session_pids.begin(), pam.session_pids.end());
    FeedResult logins = ReadUtmp(settings.utmp_path, processes, &claimed);
    // An unreadable session folder claims nothing, and the login records keep their earlier rows
    // rather than list its sessions a second time.
    if (pam.result.status == FeedStatus::kMalformed && logins.status != FeedStatus::kMalformed) {
      logins = Malformed("not stored while the PAM sessions cannot be read");
    }
    // A terminal session's terminal is known only once its login record is written.
    for (size_t i = 0; i < pam.result.rows.size(); ++i) {
      ConnRow& row = pam.result.rows[i];
      const auto line = claimed.lines.find(pam.session_pids[i]);
      if (line != claimed.lines.end() && row.type != KALO_CONN_SFTP && !line->second.empty()) {
        row.descr = line->second;
      }
    }
    runs.push_back({kLoginsFeeder, std::move(logins)});
    runs.push_back({kPamFeeder, std::move(pam.result)});
  }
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

PassResult SyncPass(const SyncSettings& settings, unsigned mask, const ProcessTable& processes) {
  if ((mask & (kLoginsFeeder | kPamFeeder)) == 0) return SyncPassLocked(settings, mask, processes);
  const int lock = LockPamSessions(settings.pam_sessions, kPamLockWaitMs);
  if (lock < 0) {
    // Without the lock the other sources are still stored; these two wait for the next pass.
    std::vector<FeederRun> runs = ReadFeeders(settings, mask & ~(kLoginsFeeder | kPamFeeder), processes);
    runs.push_back({kLoginsFeeder, Malformed("the PAM sessions are locked")});
    runs.push_back({kPamFeeder, Malformed("the PAM sessions are locked")});
    return StoreRuns(std::move(runs));
  }
  PassResult pass = SyncPassLocked(settings, mask, processes);
  close(lock);
  return pass;
}

}  // namespace kalosync
