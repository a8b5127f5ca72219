// The sessions that services reported through PAM (kalo-connlog pam-session), one small file per
// session in the root's run/pam-sessions, named after the process that opened it. A file stays
// until the session closes or its process is gone; the PAM feeder turns the files into rows.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kalosync {

struct PamSession {
  pid_t pid = 0;        // the service's process that opened the session
  std::string started;  // that process's start time (/proc/<pid>/stat), so a reused pid is told apart
  std::string service;  // PAM_SERVICE
  std::string user;     // PAM_USER
  std::string rhost;    // PAM_RHOST, empty for a local login
  std::string tty;      // PAM_TTY without "/dev/"
  std::string time;     // when it opened, a time text of the log
};

// The folder of the session files of root.
std::string PamSessionDirOf(const std::string& root);

// The start time of process pid as /proc/<pid>/stat gives it, empty when there is no such process.
std::string ProcessStartTime(pid_t pid);

// The folder and ROOT/run, the folder above it, are only ever used through descriptors opened without
// following a link: ROOT/run must belong to this process's user (root for the services) and be writable by
// nobody else, the folder must belong to that user with mode 0700 (as its files name who logged in from
// where). Anything else is refused with the reason; ROOT/run is never made.

// Makes the folder when missing. False with the reason in *error.
bool MakePamSessionDir(const std::string& dir, std::string* error);

// Writes (or replaces) the session's file. False with the reason in *error.
bool WritePamSession(const std::string& dir, const PamSession& session, std::string* error);
// Removes the file of pid's session; true also when there was none.
bool RemovePamSession(const std::string& dir, pid_t pid);

// Stores the sessions whose process still runs; files of processes that are gone, or that are no
// session files (only regular files are read), are removed. A missing folder holds no sessions. False with
// the reason in *error when the folder is there but cannot be read. With tidy false nothing is removed, for a
// reader that does not hold the folder's lock.
// With vanished, also gives the sessions whose file was whole but whose process is gone (it never
// closed them: a crash).
bool ReadPamSessions(const std::string& dir, std::vector<PamSession>* sessions, std::string* error,
                     bool tidy = true, std::vector<PamSession>* vanished = nullptr);

// The folder's lock, held by whoever reads the sessions and stores them, so two writers never store
// each other's older view. Returns the descriptor (close it to release), or -1 after timeout_ms.
int LockPamSessions(const std::string& dir, int timeout_ms);

// Text form of one session's file, and back; Parse returns false for a text that is no session file.
std::string SerializePamSession(const PamSession& session);
bool ParsePamSession(const std::string& text, PamSession* session);

}  // namespace kalosync
