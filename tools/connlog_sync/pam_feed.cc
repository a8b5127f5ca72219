// The processes of an SSH session are found by one walk over every process, as a parent's pid is all the
// kernel tells of a child. sshd's [priv] monitor opens the session and forks the session's own sshd,
// which serves the connection and forks one process per command or subsystem: a session is SFTP only
// when one of those is sshd's own SFTP server, never by what the user starts further down.
#include "pam_feed.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "kalo/kalo_sys.h"

namespace kalosync {

namespace {

constexpr char kDefaultSshdConfig[] = "/etc/ssh/sshd_config";
constexpr size_t kMaxConfigBytes = 1 << 20;

struct ProcessInfo {
  std::string name;
  pid_t parent = 0;
};

using Table = std::map<pid_t, ProcessInfo>;

bool IsSshd(const std::string& name) { return name.find("sshd") != std::string::npos; }

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string ReadConfig(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::string();
  struct stat st;
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kMaxConfigBytes)) {
    char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0 && text.size() < kMaxConfigBytes) {
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return text;
}

}  // namespace

std::string SftpServerOfConfig(const std::string& config) {
  std::istringstream in(config);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> words = Words(line.substr(0, line.find('#')));
    // sshd takes the first Subsystem line of a name.
    if (words.size() < 3 || strcasecmp(words[0].c_str(), "Subsystem") != 0 || words[1] != "sftp") continue;
    if (words[2] == "internal-sftp") return std::string();
    std::string command = words[2];
    for (size_t i = 3; i < words.size(); ++i) command += " " + words[i];
    return command;
  }
  return std::string();
}

namespace {

// The sftp-server a listener's configuration names: its command as sshd hands it to the user's shell
// ("SHELL -c COMMAND"), and its executable as /proc/PID/exe shows it.
struct SftpServer {
  std::vector<std::string> command;
  std::string executable;  // empty: none configured
};

SftpServer ConfiguredSftpServer(const ProcessTable& processes, pid_t listener) {
  std::string config = kDefaultSshdConfig;
  const std::vector<std::string> args = Words(processes.CommandLine(listener));
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-f" && i + 1 < args.size()) {
      config = args[i + 1];
      break;
    }
    if (args[i].compare(0, 2, "-f") == 0 && args[i].size() > 2) {
      config = args[i].substr(2);
      break;
    }
  }
  if (config[0] != '/') config = "/proc/" + std::to_string(listener) + "/cwd/" + config;
  SftpServer server;
  server.command = Words(SftpServerOfConfig(ReadConfig(config)));
  if (server.command.empty() || server.command[0][0] != '/') return server;
  char resolved[PATH_MAX];
  if (realpath(server.command[0].c_str(), resolved) != nullptr) server.executable = resolved;
  return server;
}

class SshSessions {
 public:
  explicit SshSessions(const ProcessTable& processes) : processes_(processes) {
    for (pid_t pid : processes.AllPids()) {
      ProcessInfo info;
      if (processes.Lookup(pid, &info.name, &info.parent)) table_[pid] = info;
    }
    for (const auto& entry : table_) children_.emplace(entry.second.parent, entry.first);
  }

  // The session's own sshd: the sshd child of the process that opened the session (the [priv] monitor),
  // which ends the connection whatever runs in it; that process itself while it has none.
  pid_t Server(pid_t monitor) const {
    const auto range = children_.equal_range(monitor);
    for (auto it = range.first; it != range.second; ++it) {
      if (IsSshd(table_.at(it->second).name)) return it->second;
    }
    return monitor;
  }

  // Whether sshd itself serves SFTP in server: its built-in server, or the configured sftp-server, which
  // sshd starts through the user's shell ("SHELL -c COMMAND", which may exec it).
  bool RunsSftp(pid_t monitor, pid_t server) {
    const auto range = children_.equal_range(server);
    for (auto it = range.first; it != range.second; ++it) {
      const pid_t child = it->second;
      if (IsSshd(table_.at(child).name)) {
        if (processes_.CommandLine(child).find("internal-sftp") != std::string::npos) return true;
        continue;
      }
      const SftpServer& configured = SftpServerOf(monitor);
      if (configured.executable.empty()) return false;
      if (processes_.Executable(child) == configured.executable) return true;
      const std::vector<std::string> words = Words(processes_.CommandLine(child));
      if (words.size() != configured.command.size() + 2 || words[1] != "-c" ||
          !std::equal(configured.command.begin(), configured.command.end(), words.begin() + 2)) {
        continue;
      }
      const auto shell_children = children_.equal_range(child);
      for (auto grandchild = shell_children.first; grandchild != shell_children.second; ++grandchild) {
        if (processes_.Executable(grandchild->second) == configured.executable) return true;
      }
    }
    return false;
  }

 private:
  const SftpServer& SftpServerOf(pid_t monitor) {
    const auto up = table_.find(monitor);
    const pid_t listener = up != table_.end() && IsSshd(up->second.name) ? up->second.parent : 0;
    auto known = sftp_servers_.find(listener);
    if (known != sftp_servers_.end()) return known->second;
    const auto parent = table_.find(listener);
    const bool is_sshd = parent != table_.end() && IsSshd(parent->second.name);
    return sftp_servers_[listener] = is_sshd ? ConfiguredSftpServer(processes_, listener) : SftpServer();
  }

  const ProcessTable& processes_;
  Table table_;
  std::multimap<pid_t, pid_t> children_;      // parent to child
  std::map<pid_t, SftpServer> sftp_servers_;  // by listener
};

}  // namespace

PamFeedResult PamRows(const std::vector<PamSession>& sessions, const ProcessTable& processes) {
  PamFeedResult feed;
  std::unique_ptr<SshSessions> ssh;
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
    if (type == KALO_CONN_SSH) {
      if (ssh == nullptr) ssh = std::make_unique<SshSessions>(processes);
      const pid_t server = ssh->Server(session.pid);
      row.pid = static_cast<unsigned int>(server);
      if (ssh->RunsSftp(session.pid, server)) {
        row.type = KALO_CONN_SFTP;
        row.descr = "sftp";
      }
    }
    feed.result.rows.push_back(std::move(row));
    feed.session_pids.push_back(session.pid);
  }
  return feed;
}

PamFeedResult ReadPamFeed(const std::string& dir, const ProcessTable& processes) {
  std::vector<PamSession> sessions, vanished;
  std::string error;
  if (!ReadPamSessions(dir, &sessions, &error, true, &vanished)) {
    PamFeedResult feed;
    feed.result = Malformed(error);
    return feed;
  }
  PamFeedResult feed = PamRows(sessions, processes);
  for (const PamSession& session : vanished) {
    ConnRow row;
    row.time = session.time;
    row.who = session.user;
    row.from = session.rhost;
    feed.result.vanished.push_back(std::move(row));
  }
  return feed;
}

}  // namespace kalosync
