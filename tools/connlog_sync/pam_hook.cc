// The variables are checked as the module checks its items (pam_session_check.h). The parent must be a
// server of the service's type, so a stray call from a shell records nothing.
#include "pam_hook.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "feed.h"
#include "kalo/kalo_sys_admin.h"
#include "pam_feed.h"
#include "pam_session_check.h"
#include "pam_sessions.h"
#include "process_table.h"
#include "sync_log.h"
#include "sync_pass.h"
#include "sync_settings.h"
#include "tool_common.h"

namespace kalosync {

int PamSessionCommand(int argc, int index) {
  if (index < argc) {
    KALO_SYNC_LOG("pam-session takes no arguments; nothing recorded.");
    return 0;
  }
  PamSessionInput input;
  const std::string refused = CheckPamSession(getenv("PAM_TYPE"), getenv("PAM_SERVICE"), getenv("PAM_USER"),
                                              getenv("PAM_RHOST"), getenv("PAM_TTY"), &input);
  if (!refused.empty()) {
    // Other phases and services are simply not ours; only a session's own bad data is worth a line.
    if (!IsNotOurs(refused)) {
      KALO_SYNC_LOG("pam-session: %s; nothing recorded.", refused.c_str());
    }
    return 0;
  }
  const pid_t service_pid = getppid();
  const ProcFsProcessTable processes;
  std::string name;
  pid_t parent = 0;
  if (service_pid <= 1 || !processes.Lookup(service_pid, &name, &parent) ||
      !ServerNameFits(PamServiceType(input.service), name)) {
    KALO_SYNC_LOG("pam-session: called by no %s server; nothing recorded.", LogText(input.service).c_str());
    return 0;
  }
  const SyncSettings settings = SyncSettings::FromEnvironment();
  const int lock = LockPamSessions(settings.pam_sessions, 5000);
  PamSession session;
  session.pid = service_pid;
  session.started = ProcessStartTime(service_pid);
  session.service = input.service;
  session.user = input.user;
  session.rhost = input.rhost;
  session.tty = input.tty;
  session.time = LocalTimeText(time(nullptr));
  std::string error;
  if (input.open && !WritePamSession(settings.pam_sessions, session, &error)) {
    KALO_SYNC_LOG("pam-session: %s", LogText(error).c_str());
  } else if (!input.open) {
    RemovePamSession(settings.pam_sessions, service_pid);
  }
  // Without the lock the file is in place all the same; the watcher stores it. The login records are
  // read for the sessions' terminals but left to the watcher to store, as the hook runs with the
  // service's environment, not the watcher's settings.
  if (lock >= 0) {
    std::vector<FeederRun> runs = ReadFeeders(settings, kPamFeeder, processes);
    for (auto it = runs.begin(); it != runs.end();) it = it->feeder == kPamFeeder ? it + 1 : runs.erase(it);
    StoreRuns(std::move(runs));
    close(lock);
  }
  return 0;
}

}  // namespace kalosync
