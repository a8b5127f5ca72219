// Ending the server processes behind service connections. A process is signalled only when its name
// shows that it serves the connection's service, so that a process ID the system has meanwhile given
// to an unrelated program is left alone.
#pragma once

#include <string>

#include "session/session.h"

// Sends signal to the process of each entry whose process name holds its type's server name
// (kalo::kConnTypes: "CIFS": smbd, "AFP": afpd, "FTP": ftpd, "SFTP": sftpd, "TELNET": telnetd, "SSH":
// sshd); an SFTP one also to sftp-server, or to sshd running internal-sftp or serving a whole session
// as the child of its [priv] monitor. An entry whose status file cannot be read is signalled without
// the name check. NFS entries, entries with pid 0 and pids that are no positive process ID are never
// signalled.
void SignalSDKSessions(SessionList& list, int signal);

// SIGTERM, then a wait until the processes have gone (a zombie counts as gone) or five seconds have
// passed, then SIGKILL (with the name check again) for those still there. Sets pid to 0 for each entry
// whose process went during the wait; the list keeps its length and order. Blocks until the last
// process has gone, at most five seconds; with nothing to wait for it returns at once. A process that leaves
// privileged steps to the root service has it do all this (KALOServiceEndProcesses) for the entries
// with a pid; when the service fails, no entry changes.
// The connections it ended go to the history as ended how (KALO_HISTORY_KICKED or
// KALO_HISTORY_DISABLED) by the administrator by; without them, as kicked by nobody named.
void KickSDKSessions(SessionList& list, int how, const std::string& by);
void KickSDKSessions(SessionList& list);
