// Keeps what a sync pass saw beyond the rows in the details file (kalo/conn_details.h): the SMB and
// NFS feeders' details, and for each terminal session (SSH, SFTP, TELNET, LOGIN) the command lines of
// the processes below its serving process, read here as root since the web server may not read them.
#pragma once

#include <string>

#include "process_table.h"
#include "sync_pass.h"

namespace kalosync {

// At most this many processes are kept per session, each command line cut to kMaxCommandBytes.
constexpr size_t kMaxSessionProcesses = 32;
constexpr size_t kMaxCommandBytes = 512;

// The details document of pass, starting from the previous one (kept for sources that were malformed).
Json::Value DetailsOfPass(const PassResult& pass, const ProcessTable& processes, const Json::Value& previous,
                          long long now);

// Reads the previous file under root, writes the new one with the web sessions' last access times
// ("web": {"<seq>": seconds since the epoch}, read here since the web server may not read them). False
// (logged) when it cannot be written.
bool KeepDetails(const PassResult& pass, const ProcessTable& processes, const std::string& root);

// Rewrites the file under root when the web sessions' last access times have changed since, leaving
// the rest as the last pass wrote it; the watcher calls it on every probe. False when there is no file
// yet or it cannot be written.
bool RefreshWebDetails(const std::string& root);

}  // namespace kalosync
