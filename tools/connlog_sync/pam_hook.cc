// The variables come from the service and, through it, from the client (the user name it logged in
// with, its address or host name, a terminal name), so each is bounded and must be printable; they are
// stored as data only. The parent must be a server of the service's type, so a stray call from a
// shell records nothing.
#include "pam_hook.h"

#include <stdlib.h>
#include <unistd.h>

#include "kalo/kalo_sys_admin.h"
#include "pam_feed.h"
#include "pam_sessions.h"
#include "process_table.h"
#include "sync_log.h"
#include "sync_pass.h"
#include "sync_settings.h"
#include "tool_common.h"

namespace kalosync {

namespace {

constexpr int kLockWaitMs = 5000;
constexpr size_t kMaxHostBytes = 255;
constexpr size_t kMaxTtyBytes = 64;

// False for a missing variable; *value holds it otherwise.
bool Variable(const char* name, std::string* value) {
  const char* text = getenv(name);
  if (text == nullptr) return false;
  *value = text;
  return true;
}

bool Printable(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// The name a server of type has in its process name, as the kick checks it.
bool ServesType(int type, const std::string& name) {
  if (type == KALO_CONN_SSH) return name.find("sshd") != std::string::npos;
  if (type == KALO_CONN_FTP) return name.find("ftpd") != std::string::npos;
  return true;
}

}  // namespace

std::string CheckPamEnvironment(PamHookInput* input) {
  std::string type;
  if (!Variable("PAM_TYPE", &type)) return "no PAM_TYPE";
  if (type != "open_session" && type != "close_session") return "not a session phase";
  input->open = type == "open_session";
  if (!Variable("PAM_SERVICE", &input->service)) return "no PAM_SERVICE";
  if (PamServiceType(input->service) == 0) return "a service that is not followed";
  if (!Variable("PAM_USER", &input->user) || input->user.empty()) return "no PAM_USER";
  if (input->user.size() > KALO_USER_NAME_MAX || !Printable(input->user) ||
      input->user.find('/') != std::string::npos) {
    return "a user name that is no account name";
  }
  Variable("PAM_RHOST", &input->rhost);
  if (input->rhost.size() > kMaxHostBytes || !Printable(input->rhost))
    return "a client address out of bounds";
  Variable("PAM_TTY", &input->tty);
  if (input->tty.compare(0, 5, "/dev/") == 0) input->tty = input->tty.substr(5);
  if (input->tty.size() > kMaxTtyBytes || !Printable(input->tty)) return "a terminal name out of bounds";
  return std::string();
}

int PamSessionCommand(int argc, int index) {
  if (index < argc) {
    KALO_SYNC_LOG("pam-session takes no arguments; nothing recorded.");
    return 0;
  }
  PamHookInput input;
  const std::string refused = CheckPamEnvironment(&input);
  if (!refused.empty()) {
    // Other phases and services are simply not ours; only a session's own bad data is worth a line.
    if (refused != "not a session phase" && refused != "a service that is not followed") {
      KALO_SYNC_LOG("pam-session: %s; nothing recorded.", refused.c_str());
    }
    return 0;
  }
  const pid_t service_pid = getppid();
  const ProcFsProcessTable processes;
  std::string name;
  pid_t parent = 0;
  if (service_pid <= 1 || !processes.Lookup(service_pid, &name, &parent) ||
      !ServesType(PamServiceType(input.service), name)) {
    KALO_SYNC_LOG("pam-session: called by no %s server; nothing recorded.", LogText(input.service).c_str());
    return 0;
  }
  const SyncSettings settings = SyncSettings::FromEnvironment();
  const int lock = LockPamSessions(settings.pam_sessions, kLockWaitMs);
  PamSession session;
  session.pid = service_pid;
  session.started = ProcessStartTime(service_pid);
  session.service = input.service;
  session.user = input.user;
  session.rhost = input.rhost;
  session.tty = input.tty;
  session.time = kalotools::NowTimeText();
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
