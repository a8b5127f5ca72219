// pam_kalo_session.so: reports each session of a service to a root's connection log as it opens and
// closes, in the service's own process:
//
//   session optional /PATH/pam_kalo_session.so root=ROOT
//
// It writes (open) or removes (close) the session's file in ROOT/run/pam-sessions, named after this
// process (its pid in /proc), which ends the session when it ends; kalo-connlog watch, woken by
// inotify, stores the rows. It runs as root in the service: the folder and ROOT/run are used only when
// they are root's and no one else may write to them, never through a link, and ROOT/run is never made.
// It forks nothing: vsftpd reaps every child in its session phase with a blocking wait, so a helper
// process (pam_exec) stalls its sessions. It opens no database either, and it always returns
// PAM_IGNORE, so no error of ours fails a login.
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "pam_session_check.h"
#include "pam_sessions.h"

namespace {

const char* Item(pam_handle_t* pamh, int type) {
  const void* value = nullptr;
  if (pam_get_item(pamh, type, &value) != PAM_SUCCESS) return nullptr;
  return static_cast<const char*>(value);
}

// The root of a "root=/DIR" argument, empty without one.
std::string RootArgument(int argc, const char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "root=", 5) == 0 && argv[i][5] == '/') return argv[i] + 5;
  }
  return std::string();
}

std::string OwnName() {
  char name[64] = "";
  FILE* comm = fopen("/proc/self/comm", "re");
  if (comm == nullptr) return std::string();
  const bool read = fgets(name, sizeof(name), comm) != nullptr;
  fclose(comm);
  if (!read) return std::string();
  std::string text = name;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// This process's pid as /proc shows it, where the reader and the kick look it up: a service may open
// sessions in a PID namespace of its own (vsftpd's isolate=YES where the kernel lets it), in which
// getpid() is another number, often 1.
pid_t ProcPid() {
  char link[32];
  const ssize_t n = readlink("/proc/self", link, sizeof(link) - 1);
  if (n > 0) {
    link[n] = '\0';
    char* end = nullptr;
    const long pid = strtol(link, &end, 10);
    if (end != link && *end == '\0' && pid > 0) return static_cast<pid_t>(pid);
  }
  return getpid();
}

std::string NowText() {
  const time_t now = time(nullptr);
  struct tm local;
  char text[32];
  if (localtime_r(&now, &local) == nullptr ||
      strftime(text, sizeof(text), "%Y/%m/%d %H:%M:%S", &local) != 19) {
    return "1970/01/01 00:00:00";
  }
  return text;
}

int Report(pam_handle_t* pamh, int argc, const char** argv, const char* phase) {
  const std::string root = RootArgument(argc, argv);
  if (root.empty()) {
    pam_syslog(pamh, LOG_ERR, "no root=/DIR argument; nothing recorded");
    return PAM_IGNORE;
  }
  kalosync::PamSessionInput input;
  const std::string refused = kalosync::CheckPamSession(phase, Item(pamh, PAM_SERVICE), Item(pamh, PAM_USER),
                                                        Item(pamh, PAM_RHOST), Item(pamh, PAM_TTY), &input);
  if (!refused.empty()) {
    if (!kalosync::IsNotOurs(refused)) pam_syslog(pamh, LOG_ERR, "%s; nothing recorded", refused.c_str());
    return PAM_IGNORE;
  }
  const std::string dir = kalosync::PamSessionDirOf(root);
  if (!input.open) {
    kalosync::RemovePamSession(dir, ProcPid());
    return PAM_IGNORE;
  }
  if (!kalosync::ServerNameFits(kalosync::PamServiceType(input.service), OwnName())) {
    pam_syslog(pamh, LOG_ERR, "not a server of the service; nothing recorded");
    return PAM_IGNORE;
  }
  kalosync::PamSession session;
  session.pid = ProcPid();
  session.started = kalosync::ProcessStartTime(session.pid);
  session.service = input.service;
  session.user = input.user;
  session.rhost = input.rhost;
  session.tty = input.tty;
  session.time = NowText();
  std::string error;
  if (!kalosync::WritePamSession(dir, session, &error)) pam_syslog(pamh, LOG_ERR, "%s", error.c_str());
  return PAM_IGNORE;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int pam_sm_open_session(pam_handle_t* pamh, int, int argc,
                                                               const char** argv) {
  return Report(pamh, argc, argv, "open_session");
}

__attribute__((visibility("default"))) int pam_sm_close_session(pam_handle_t* pamh, int, int argc,
                                                                const char** argv) {
  return Report(pamh, argc, argv, "close_session");
}

}  // extern "C"
