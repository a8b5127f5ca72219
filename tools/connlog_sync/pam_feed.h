// The sessions that services reported through PAM as rows: the user, the client address, the time it
// opened and the service's type, served by the process that opened it. An SSH session is served by its
// own sshd (the child of the [priv] monitor that opened it), since ending that ends the connection
// whatever its user runs in it; it is an SFTP session when that sshd runs the SFTP server itself (its
// internal-sftp, or the sftp-server its configuration names, told by the executable).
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

// The command of sshd's "Subsystem sftp" line in config, empty when there is none or it is internal-sftp.
std::string SftpServerOfConfig(const std::string& config);

// Reads the session folder (see pam_sessions.h) and makes its rows.
PamFeedResult ReadPamFeed(const std::string& dir, const ProcessTable& processes);

}  // namespace kalosync
