// The signals are blocked and taken with sigtimedwait, which is also the loop's one-second wait: no
// handler runs between a probe and the next wait, so a signal is never missed and never interrupts a
// store. A source that was malformed, or whose store failed, is tried again when it changes or after
// a back-off, so a lasting fault writes a message a minute rather than one a second.
#include "watch_loop.h"

#include <errno.h>
#include <signal.h>
#include <time.h>

#include <iterator>
#include <set>
#include <string>

#include "change_probe.h"
#include "sync_log.h"
#include "sync_pass.h"
#include "tool_common.h"

namespace kalosync {

namespace {

constexpr int kProbeIntervalMs = 1000;
constexpr long long kRetryMalformedMs = 60000;
constexpr long long kRetryStoreMs = 5000;

struct FeederState {
  Feeder feeder;
  std::string fingerprint;
  std::set<unsigned int> pids;  // processes of the rows last stored
  long long retry_at = 0;       // when not 0: run again at this time even without a change
};

class Watcher {
 public:
  Watcher(const SyncSettings& settings, const ProcessTable& processes)
      : settings_(settings), processes_(processes) {}

  // Probes every source and runs the feeders that need it; the first call runs them all.
  void Tick(bool first) {
    const long long now = kalotools::MonotonicMs();
    unsigned mask = 0;
    for (FeederState& state : states_) {
      std::string fingerprint = Fingerprint(state.feeder);
      const bool due = first || fingerprint != state.fingerprint || AnyGone(state.pids) ||
                       (state.retry_at != 0 && now >= state.retry_at);
      state.fingerprint = std::move(fingerprint);
      if (due) mask |= state.feeder;
    }
    if (mask == 0) return;
    PassResult pass = SyncPass(settings_, mask, processes_);
    for (const FeederRun& run : pass.runs) {
      FeederState& state = State(run.feeder);
      const bool malformed = run.result.status == FeedStatus::kMalformed;
      if (malformed || !pass.stored) {
        state.retry_at = now + (malformed ? kRetryMalformedMs : kRetryStoreMs);
        // The ended processes were seen; only the back-off or a change brings the feeder back.
        for (auto it = state.pids.begin(); it != state.pids.end();) {
          it = IsAlive(*it) ? std::next(it) : state.pids.erase(it);
        }
        continue;
      }
      state.retry_at = 0;
      state.pids.clear();
      // Only processes alive now can end later; a row of one already gone must not re-run the feeder
      // every second.
      for (const ConnRow& row : run.result.rows) {
        if (IsAlive(row.pid)) state.pids.insert(row.pid);
      }
    }
  }

 private:
  std::string Fingerprint(Feeder feeder) {
    switch (feeder) {
      case kLoginsFeeder:
        return UtmpFingerprint(settings_.utmp_path);
      case kSmbFeeder:
        return smb_probe_.Fingerprint(settings_);
      case kNfsFeeder:
        return NfsFingerprint(settings_.nfsd_clients);
      default:
        return std::string();
    }
  }

  FeederState& State(Feeder feeder) {
    for (FeederState& state : states_) {
      if (state.feeder == feeder) return state;
    }
    return states_[0];
  }

  const SyncSettings& settings_;
  const ProcessTable& processes_;
  SmbProbe smb_probe_;
  FeederState states_[3] = {{kLoginsFeeder, "", {}, 0}, {kSmbFeeder, "", {}, 0}, {kNfsFeeder, "", {}, 0}};
};

}  // namespace

int Watch(const SyncSettings& settings, const ProcessTable& processes) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  if (sigprocmask(SIG_BLOCK, &stop, nullptr) != 0) {
    KALO_SYNC_LOG("Cannot block SIGINT and SIGTERM (errno %d).", errno);
    return 1;
  }
  // A shell starts a background job with SIGINT ignored; the watcher still wants to see it.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  Watcher watcher(settings, processes);
  watcher.Tick(true);
  const struct timespec interval = {kProbeIntervalMs / 1000, (kProbeIntervalMs % 1000) * 1000000L};
  for (;;) {
    const int sig = sigtimedwait(&stop, nullptr, &interval);
    if (sig == SIGINT || sig == SIGTERM) return 0;
    if (sig < 0 && errno != EAGAIN && errno != EINTR) {
      KALO_SYNC_LOG("Cannot wait for signals (errno %d).", errno);
      return 1;
    }
    watcher.Tick(false);
  }
}

}  // namespace kalosync
