// Signals the server processes of service connections after checking each process's name against its
// service, and runs a termination: SIGTERM, a bounded wait, SIGKILL. Every process is held (see
// HeldProcess) from before its name is read until the last signal, so a reused PID is never signalled.
#include "termination/process_termination.h"

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "kalo/conn_types.h"
#include "kalo/kalo_history.h"
#include "termination/held_process.h"
#include "termination/process_wait.h"

namespace {

constexpr int kNameLineSize = 1024;
// The deadline of the wait after SIGTERM, as long as the five one-second passes it replaces.
constexpr int kWaitMs = 5000;

bool Contains(const char* text, const char* part) { return strstr(text, part) != nullptr; }

// Whether the parent of pid is an sshd [priv] monitor: its child is the sshd that serves a session.
bool IsSessionSshd(const char* status_path) {
  char line[kNameLineSize];
  if (ORVEXFileGetLine(status_path, "PPid:", line, kNameLineSize, 2) <= 0) return false;
  char* end = nullptr;
  const long parent = strtol(line + 5, &end, 10);
  return end != line + 5 && parent > 1 && parent <= INT32_MAX &&
         ORVEXProcCmdlineHasStr(static_cast<int>(parent), 0, "[priv]") == 1;
}

// name is the status line after "Name:". An SFTP connection may also be served by OpenSSH's own SFTP
// server: sftp-server, or sshd running its built-in one, which only its command line tells, or the sshd
// of the whole session (the child of its [priv] monitor), which the PAM sessions name.
bool ServesType(const Session& session, const char* name, pid_t pid, const char* status_path) {
  const kalo::ConnType* type = kalo::ConnTypeNamed(session.type);
  if (type == nullptr || type->server_name == nullptr) return false;
  if (Contains(name, type->server_name)) return true;
  if (type->code != KALO_CONN_SFTP) return false;
  return Contains(name, "sftp-server") ||
         (Contains(name, "sshd") &&
          (ORVEXProcCmdlineHasStr(pid, 0, "internal-sftp") == 1 || IsSessionSshd(status_path)));
}

// The type code of a type name as Session::TypeName gives it; 0 for a name it does not give.
int TypeCode(const std::string& name) {
  const kalo::ConnType* type = kalo::ConnTypeNamed(name);
  return type != nullptr ? type->code : 0;
}

// The log's record of a row; its texts point into session.
KALO_CURCONN RecordOf(const Session& session) {
  KALO_CURCONN record = {};
  record.pid = session.pid;
  record.type = TypeCode(session.type);
  record.who = const_cast<char*>(session.who.c_str());
  record.from = const_cast<char*>(session.from.c_str());
  record.time = const_cast<char*>(session.time.c_str());
  record.descr = const_cast<char*>(session.descr.c_str());
  return record;
}

// One hold per list entry, in list order; NFS entries are held too, since the wait probes them.
std::vector<HeldProcess> HoldAll(const SessionList& list) {
  std::vector<HeldProcess> holds;
  holds.reserve(list.size());
  for (const Session& session : list) holds.emplace_back(session.pid);
  return holds;
}

// Returns, per entry, whether the signal reached its process.
std::vector<bool> SignalHeld(SessionList& list, const std::vector<HeldProcess>& holds, int signal) {
  std::vector<bool> reached(list.size(), false);
  size_t index = 0;
  char line[kNameLineSize];
  memset(line, 0, sizeof line);
  auto hold = holds.begin();
  for (auto session = list.begin(); session != list.end(); ++session, ++hold, ++index) {
    if (session->pid == 0 || session->type == "NFS") continue;
    // Nothing held: no valid PID, or the process was already gone.
    if (!hold->held()) continue;
    char status_path[64];
    snprintf(status_path, sizeof status_path, "/proc/%u/status", session->pid);
    if (ORVEXFileGetLine(status_path, "Name:", line, kNameLineSize, 2) <= 0) {
      // No status to check; a process that has gone merely fails the signal.
      reached[index] = hold->Signal(signal) == 0;
      continue;
    }
    const char* name = strnlen(line, kNameLineSize) >= 5 ? line + 5 : "";
    if (ServesType(*session, name, hold->pid(), status_path)) reached[index] = hold->Signal(signal) == 0;
  }
  return reached;
}

// A web process may not signal another user's server, so the root service runs the same termination on
// a fresh read of the log; its answer is applied as the wait here would have applied it.
void KickThroughService(SessionList& list, int how) {
  std::vector<Session*> sent;
  std::vector<KALO_CURCONN> records;
  for (Session& session : list) {
    if (session.pid == 0) continue;
    records.push_back(RecordOf(session));
    sent.push_back(&session);
  }
  if (records.empty()) return;
  std::vector<int> gone(records.size(), 0);
  const int ended =
      KALOServiceEndProcessesAs(records.data(), static_cast<int>(records.size()), gone.data(), how);
  if (ended < 0) {
    KALO_LOG("The root service did not end the processes (error %d)", ORVEXErrGet());
    return;
  }
  for (size_t i = 0; i < sent.size(); ++i) {
    if (gone[i] != 0) sent[i]->pid = 0;
  }
  KALOAuditCountEnded(ended);
}

// Records the entries of before whose process the kick ended (ended[i]) in the history.
void RecordEnded(const SessionList& before, const std::vector<bool>& ended, int how, const std::string& by) {
  std::vector<KALO_CURCONN> records;
  size_t index = 0;
  for (const Session& session : before) {
    if (ended[index++]) records.push_back(RecordOf(session));
  }
  if (!records.empty() &&
      KALOHistoryRecordEnds(records.data(), static_cast<int>(records.size()), how, by.c_str()) < 0) {
    KALO_LOG("The history did not take the ended connections (error %d)", ORVEXErrGet());
  }
}

}  // namespace

void SignalSDKSessions(SessionList& list, int signal) {
  const std::vector<HeldProcess> holds = HoldAll(list);
  SignalHeld(list, holds, signal);
}

void KickSDKSessions(SessionList& list) { KickSDKSessions(list, KALO_HISTORY_KICKED, std::string()); }

void KickSDKSessions(SessionList& list, int how, const std::string& by) {
  // The service records what it ends, by the administrator of the session it checked itself.
  if (KALORootServiceInUse()) return KickThroughService(list, how);
  if (list.empty()) return;
  const SessionList before = list;
  const std::vector<HeldProcess> holds = HoldAll(list);
  const std::vector<bool> termed = SignalHeld(list, holds, SIGTERM);
  std::vector<const HeldProcess*> waited;
  std::vector<Session*> waited_for;
  std::vector<size_t> waited_index;
  size_t index = 0;
  for (auto session = list.begin(); session != list.end(); ++session, ++index) {
    if (session->pid == 0) continue;
    waited.push_back(&holds[index]);
    waited_for.push_back(&*session);
    waited_index.push_back(index);
  }
  const std::vector<bool> gone = WaitForEnd(waited, kWaitMs);
  // The audit line counts a process as ended once it was signalled and is gone, or once SIGKILL, which
  // no process can catch, reached it.
  int ended = 0;
  std::vector<bool> ended_now(list.size(), false);
  bool still_there = false;
  for (size_t k = 0; k < waited.size(); ++k) {
    if (!gone[k]) {
      still_there = true;
      continue;
    }
    waited_for[k]->pid = 0;
    if (termed[waited_index[k]]) {
      ++ended;
      ended_now[waited_index[k]] = true;
    }
  }
  if (still_there) {
    const std::vector<bool> killed = SignalHeld(list, holds, SIGKILL);
    ended += static_cast<int>(std::count(killed.begin(), killed.end(), true));
    for (size_t i = 0; i < killed.size(); ++i) ended_now[i] = ended_now[i] || killed[i];
  }
  KALOAuditCountEnded(ended);
  RecordEnded(before, ended_now, how, by);
}
