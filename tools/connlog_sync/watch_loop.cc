// The signals are blocked and read from a signalfd that the loop polls along with an inotify
// descriptor (the login records' folder, Samba's lock folder, the PAM sessions' folder): a change
// there wakes the loop at once, and the one-second probe covers what sends no notice (smbd writes its
// tables through a mapping, /proc, netatalk's report on D-Bus). No handler runs between a probe and the
// next wait, so a signal is never missed and never interrupts a store. A source that was malformed, or whose
// store failed, is tried again when it changes or after a back-off, so a lasting fault writes a message a
// minute rather than one a second.
#include "watch_loop.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "afp_feed.h"
#include "change_probe.h"
#include "details_keeper.h"
#include "kalo/kalo_sys.h"
#include "kalo/kalo_sys_admin.h"
#include "pam_sessions.h"
#include "sync_log.h"
#include "sync_pass.h"
#include "tool_common.h"

namespace kalosync {

namespace {

constexpr int kProbeIntervalMs = 1000;
constexpr int kSettleMs = 20;
constexpr long long kRetryMalformedMs = 60000;
constexpr long long kRetryStoreMs = 5000;
// How often the command lines of the terminal sessions are read again between passes.
constexpr long long kTerminalRefreshMs = 5000;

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
    const unsigned mask = DueFeeders(first, now);
    // A web session's use and a shell's new command send no notice; a pass writes both itself.
    if (mask == 0) return RefreshBetweenPasses(now);
    PassResult pass = SyncPass(settings_, mask, processes_);
    KeepTerminalRows(pass);
    for (const FeederRun& run : pass.runs) Record(run, pass.stored, now);
    // Only after the processes are noted, so a process that ends meanwhile is still seen to end.
    if (pass.stored) KeepDetails(pass, processes_, KALORootDir());
  }

 private:
  void RefreshBetweenPasses(long long now) {
    const bool terminals = now - terminals_at_ >= kTerminalRefreshMs;
    if (terminals) terminals_at_ = now;
    RefreshDetails(KALORootDir(), terminals ? &processes_ : nullptr, terminal_rows_);
  }

  // The terminal sessions a pass stored, whose processes the probes read again.
  void KeepTerminalRows(const PassResult& pass) {
    if (!pass.stored) return;
    std::vector<ConnRow> rows;
    bool read = false;
    for (const FeederRun& run : pass.runs) {
      if (run.feeder != kLoginsFeeder && run.feeder != kPamFeeder) continue;
      if (run.result.status == FeedStatus::kMalformed) return;
      for (const ConnRow& row : run.result.rows) {
        if (row.type == KALO_CONN_SSH || row.type == KALO_CONN_SFTP || row.type == KALO_CONN_TELNET ||
            row.type == KALO_CONN_LOGIN) {
          rows.push_back(row);
        }
      }
      read = true;
    }
    if (read) terminal_rows_ = std::move(rows);
  }

  // The feeders whose source changed, whose processes went or whose retry is due, as a mask.
  unsigned DueFeeders(bool first, long long now) {
    unsigned mask = 0;
    for (FeederState& state : states_) {
      std::string fingerprint = Fingerprint(state.feeder);
      const bool due = first || fingerprint != state.fingerprint || AnyGone(state.pids) ||
                       (state.retry_at != 0 && now >= state.retry_at);
      state.fingerprint = std::move(fingerprint);
      if (due) mask |= state.feeder;
    }
    // The PAM sessions and the login records are read together (see ReadFeeders).
    if (mask & (kLoginsFeeder | kPamFeeder)) mask |= kLoginsFeeder | kPamFeeder;
    return mask;
  }

  // What a feeder's run leaves for the next ticks: a retry after a failure, else the processes to
  // watch for their end.
  void Record(const FeederRun& run, bool stored, long long now) {
    FeederState& state = State(run.feeder);
    const bool malformed = run.result.status == FeedStatus::kMalformed;
    if (malformed || !stored) {
      state.retry_at = now + (malformed ? kRetryMalformedMs : kRetryStoreMs);
      // The ended processes were seen; only the back-off or a change brings the feeder back.
      for (auto it = state.pids.begin(); it != state.pids.end();) {
        it = IsAlive(*it) ? std::next(it) : state.pids.erase(it);
      }
      return;
    }
    state.retry_at = 0;
    state.pids.clear();
    // Only processes alive now can end later; a row of one already gone must not re-run the feeder
    // every second.
    for (const ConnRow& row : run.result.rows) {
      if (IsAlive(row.pid)) state.pids.insert(row.pid);
    }
  }

  std::string Fingerprint(Feeder feeder) {
    switch (feeder) {
      case kLoginsFeeder:
        return UtmpFingerprint(settings_.utmp_path);
      case kSmbFeeder:
        return smb_probe_.Fingerprint(settings_);
      case kNfsFeeder:
        return NfsFingerprint(settings_.nfsd_clients);
      case kPamFeeder:
        return PamFingerprint(settings_.pam_sessions, processes_);
      case kGaneshaFeeder:
        return ganesha_probe_.Fingerprint(settings_);
      case kAfpFeeder:
        return AfpStatsFingerprint(settings_.afpstats_bus, processes_);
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
  GaneshaProbe ganesha_probe_;
  long long terminals_at_ = 0;
  std::vector<ConnRow> terminal_rows_;
  FeederState states_[6] = {{kLoginsFeeder, "", {}, 0}, {kSmbFeeder, "", {}, 0},     {kNfsFeeder, "", {}, 0},
                            {kPamFeeder, "", {}, 0},    {kGaneshaFeeder, "", {}, 0}, {kAfpFeeder, "", {}, 0}};
};

// The folder of path (a file), "." for a bare name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An inotify descriptor on the folders whose changes the feeders read, -1 when there is none. A folder
// that does not exist yet is only probed.
int WatchFolders(const SyncSettings& settings) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return -1;
  const uint32_t events = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM;
  for (const std::string& folder : {FolderOf(settings.utmp_path), settings.samba_lock_dir}) {
    inotify_add_watch(fd, folder.c_str(), events);
  }
  // A link in the sessions' place is refused when read; its target's changes are no concern of ours.
  inotify_add_watch(fd, settings.pam_sessions.c_str(), events | IN_DONT_FOLLOW | IN_ONLYDIR);
  return fd;
}

void Drain(int fd) {
  char buffer[4096];
  while (read(fd, buffer, sizeof(buffer)) > 0) {
  }
}

// SIGINT and SIGTERM blocked and read from the descriptor returned; -1 (logged) when they cannot be.
int StopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  if (sigprocmask(SIG_BLOCK, &stop, nullptr) != 0) {
    KALO_SYNC_LOG("Cannot block SIGINT and SIGTERM (errno %d).", errno);
    return -1;
  }
  // A shell starts a background job with SIGINT ignored; the watcher still wants to see it.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  const int signals = signalfd(-1, &stop, SFD_CLOEXEC);
  if (signals < 0) KALO_SYNC_LOG("Cannot read signals (errno %d).", errno);
  return signals;
}

// Whether the signal waiting on signals asks the watcher to stop.
bool StopAsked(int signals) {
  struct signalfd_siginfo info;
  return read(signals, &info, sizeof(info)) == sizeof(info) &&
         (info.ssi_signo == SIGINT || info.ssi_signo == SIGTERM);
}

}  // namespace

int Watch(const SyncSettings& settings, const ProcessTable& processes) {
  const int signals = StopSignals();
  if (signals < 0) return 1;
  // The session folder exists from the start, so its first session is noticed.
  std::string refused;
  if (!MakePamSessionDir(settings.pam_sessions, &refused)) KALO_SYNC_LOG("pam: %s", LogText(refused).c_str());
  const int notices = WatchFolders(settings);
  Watcher watcher(settings, processes);
  watcher.Tick(true);
  long long next_probe = kalotools::MonotonicMs() + kProbeIntervalMs;
  for (;;) {
    struct pollfd fds[2] = {{signals, POLLIN, 0}, {notices, POLLIN, 0}};
    const long long wait = next_probe - kalotools::MonotonicMs();
    const int ready = poll(fds, notices >= 0 ? 2 : 1, wait > 0 ? static_cast<int>(wait) : 0);
    if (ready < 0 && errno != EINTR) {
      KALO_SYNC_LOG("Cannot wait for signals (errno %d).", errno);
      return 1;
    }
    if (ready > 0 && (fds[0].revents & POLLIN) != 0 && StopAsked(signals)) return 0;
    const bool noticed = ready > 0 && notices >= 0 && (fds[1].revents & POLLIN) != 0;
    if (noticed) {
      // A writer's burst of changes is one change.
      const struct timespec settle = {0, kSettleMs * 1000000L};
      nanosleep(&settle, nullptr);
      Drain(notices);
    }
    if (!noticed && kalotools::MonotonicMs() < next_probe) continue;
    watcher.Tick(false);
    if (!noticed) next_probe = kalotools::MonotonicMs() + kProbeIntervalMs;
  }
}

}  // namespace kalosync
