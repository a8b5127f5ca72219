// The children of an SSH session are found by one walk over every process, as a parent's pid is all
// the kernel tells of a child.
#include "pam_feed.h"

#include <map>

#include "kalo/kalo_sys.h"

namespace kalosync {

namespace {

constexpr int kMaxDepth = 64;

struct ProcessInfo {
  std::string name;
  pid_t parent = 0;
};

bool IsSftpServer(const ProcessTable& processes, pid_t pid, const ProcessInfo& info) {
  if (info.name == "sftp-server") return true;
  return info.name.find("sshd") != std::string::npos &&
         processes.CommandLine(pid).find("internal-sftp") != std::string::npos;
}

// For each SSH session's process, its SFTP server among its descendants (the first found).
std::map<pid_t, pid_t> SftpServers(const std::vector<PamSession>& sessions, const ProcessTable& processes) {
  std::map<pid_t, pid_t> servers;
  std::map<pid_t, bool> wanted;
  for (const PamSession& session : sessions) {
    if (PamServiceType(session.service) == KALO_CONN_SSH) wanted[session.pid] = true;
  }
  if (wanted.empty()) return servers;
  std::map<pid_t, ProcessInfo> table;
  for (pid_t pid : processes.AllPids()) {
    ProcessInfo info;
    if (processes.Lookup(pid, &info.name, &info.parent)) table[pid] = info;
  }
  for (const auto& entry : table) {
    if (!IsSftpServer(processes, entry.first, entry.second)) continue;
    pid_t current = entry.second.parent;
    for (int depth = 0; depth < kMaxDepth && current > 1; ++depth) {
      if (wanted.count(current) != 0) {
        servers.emplace(current, entry.first);
        break;
      }
      const auto up = table.find(current);
      if (up == table.end()) break;
      current = up->second.parent;
    }
  }
  return servers;
}

}  // namespace

PamFeedResult PamRows(const std::vector<PamSession>& sessions, const ProcessTable& processes) {
  PamFeedResult feed;
  const std::map<pid_t, pid_t> sftp = SftpServers(sessions, processes);
  for (const PamSession& session : sessions) {
    const int type = PamServiceType(session.service);
    if (type == 0) continue;
    ConnRow row;
    row.pid = static_cast<unsigned int>(session.pid);
    row.type = type;
    row.who = session.user;
    row.from = session.rhost;
    row.descr = session.tty;
    row.time = session.time;
    const auto server = sftp.find(session.pid);
    if (server != sftp.end()) {
      row.pid = static_cast<unsigned int>(server->second);
      row.type = KALO_CONN_SFTP;
      row.descr = "sftp";
    }
    feed.result.rows.push_back(std::move(row));
    feed.session_pids.push_back(session.pid);
  }
  return feed;
}

PamFeedResult ReadPamFeed(const std::string& dir, const ProcessTable& processes) {
  std::vector<PamSession> sessions;
  std::string error;
  if (!ReadPamSessions(dir, &sessions, &error)) {
    PamFeedResult feed;
    feed.result = Malformed(error);
    return feed;
  }
  return PamRows(sessions, processes);
}

}  // namespace kalosync
