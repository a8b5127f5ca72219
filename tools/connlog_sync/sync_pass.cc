// The pass that writes: the rows of every feeder that could be trusted go to the system library's
// multi-source writer in one call, and so in one transaction.
#include "sync_pass.h"

#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>

#include "afp_feed.h"
#include "ganesha_bus.h"
#include "kalo/kalo_history.h"
#include "kalo/kalo_sys_admin.h"
#include "nfs_details.h"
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

// Records the log's rows of connections whose process went without a word as gone, before the pass
// drops them (the history keeps the first record of a connection, so the pass's close does not follow).
void RecordVanished(const std::vector<FeederRun>& runs) {
  std::vector<const ConnRow*> vanished;
  for (const FeederRun& run : runs) {
    for (const ConnRow& row : run.result.vanished) vanished.push_back(&row);
  }
  if (vanished.empty()) return;
  KALO_CURCONN* live = nullptr;
  const int count = KALOCurConnGet(&live);
  std::vector<KALO_CURCONN> gone;
  for (int i = 0; i < count; ++i) {
    for (const ConnRow* row : vanished) {
      if (row->time == live[i].time && row->who == live[i].who && row->from == live[i].from) {
        gone.push_back(live[i]);
        break;
      }
    }
  }
  if (!gone.empty() &&
      KALOHistoryRecordEnds(gone.data(), static_cast<int>(gone.size()), KALO_HISTORY_GONE, nullptr) < 0)
    KALO_SYNC_LOG("The history did not take %zu vanished connections (error 0x%x).", gone.size(),
                  static_cast<unsigned>(ORVEXErrGet()));
  free(live);
}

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
    case kGaneshaFeeder:
      return "ganesha";
    case kAfpFeeder:
      return "afpstats";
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
  if (mask & kNfsFeeder) {
    std::vector<NfsClientDetails> details;
    FeedResult result = ReadNfsClients(settings.nfsd_clients, &details);
    result.details = NfsDetailsJson(details);
    runs.push_back({kNfsFeeder, std::move(result)});
  }
  if (mask & kGaneshaFeeder) {
    // The passes of one watcher remember when they first listed each client.
    static std::map<std::string, time_t> first_seen;
    std::vector<NfsClientDetails> details;
    FeedResult result =
        ReadGaneshaClients(settings.ganesha_bus, settings.ganesha_idle_seconds, &first_seen, &details);
    result.details = NfsDetailsJson(details);
    runs.push_back({kGaneshaFeeder, std::move(result)});
  }
  if (mask & kAfpFeeder) runs.push_back({kAfpFeeder, ReadAfpStats(settings.afpstats_bus, processes)});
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
  RecordVanished(pass.runs);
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
