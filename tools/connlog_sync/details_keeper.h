// Keeps what a sync pass saw beyond the rows in the details file (kalo/conn_details.h): the SMB and
// NFS feeders' details, and for each terminal session (SSH, SFTP, TELNET, LOGIN) the command lines of
// the processes below its serving process, read here as root since the web server may not read them.
#pragma once

#include <string>
#include <vector>

#include "process_table.h"
#include "sync_pass.h"

namespace kalosync {

// At most this many processes are kept per session, each command line cut to kMaxCommandBytes.
constexpr size_t kMaxSessionProcesses = 32;
constexpr size_t kMaxCommandBytes = 512;

// The details document of pass, starting from the previous one (kept for sources that were malformed).
Json::Value DetailsOfPass(const PassResult& pass, const ProcessTable& processes, const Json::Value& previous,
                          long long now);

// After a stored pass (sync and watch call it, outside the PAM sessions' lock): reads the previous
// file under root, writes the new one with the web sessions' last access times
// ("web": {"<seq>": seconds since the epoch}, read here since the web server may not read them). False
// (logged) when it cannot be written.
bool KeepDetails(const PassResult& pass, const ProcessTable& processes, const std::string& root);

// Rewrites the file under root when what changes without a notice has changed since: the web
// sessions' last access times, and with processes the processes below terminal_rows (the terminal
// sessions the last pass stored); the rest stays as the last pass wrote it. The watcher calls it on
// its probes. False when there is no file yet or it cannot be written.
bool RefreshDetails(const std::string& root, const ProcessTable* processes,
                    const std::vector<ConnRow>& terminal_rows = {});

}  // namespace kalosync
