// The sessions that services reported through PAM as rows: the user, the client address, the time it
// opened and the service's type, served by the process that opened it. An SSH session whose
// subsystem runs an SFTP server (sshd's internal-sftp or sftp-server) is an SFTP session served by that
// server process, since ending it ends just that session and its name is the one the kick checks.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "feed.h"
#include "pam_session_check.h"
#include "pam_sessions.h"
#include "process_table.h"

namespace kalosync {

struct PamFeedResult {
  FeedResult result;
  std::vector<pid_t> session_pids;  // for each row, the process that opened its session
};

// Rows of the given live sessions; processes gives the children of SSH sessions.
PamFeedResult PamRows(const std::vector<PamSession>& sessions, const ProcessTable& processes);

// Reads the session folder (see pam_sessions.h) and makes its rows.
PamFeedResult ReadPamFeed(const std::string& dir, const ProcessTable& processes);

}  // namespace kalosync
