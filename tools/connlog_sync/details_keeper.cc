// The file is replaced by rename from a temporary file made with O_EXCL | O_NOFOLLOW in the same
// folder, so a reader sees the old or the new document and a crash leaves no torn one. The feeder is
// root and var/ is root's, so nothing below it belongs to a less privileged user.
#include "details_keeper.h"

#include <errno.h>
#include <fcntl.h>
#include <json/writer.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "kalo/conn_details.h"
#include "kalo/kalo_sys.h"
#include "pam_session_check.h"
#include "sync_log.h"
#include "syslib/details/conn_details.h"

namespace kalosync {

namespace {

bool IsTerminalType(int type) {
  return type == KALO_CONN_SSH || type == KALO_CONN_SFTP || type == KALO_CONN_TELNET ||
         type == KALO_CONN_LOGIN;
}

// Every process below pid, nearest first, at most kMaxSessionProcesses.
std::vector<pid_t> Descendants(pid_t pid, const std::multimap<pid_t, pid_t>& children) {
  std::vector<pid_t> found;
  std::vector<pid_t> queue = {pid};
  for (size_t i = 0; i < queue.size() && found.size() < kMaxSessionProcesses; ++i) {
    const auto range = children.equal_range(queue[i]);
    for (auto it = range.first; it != range.second && found.size() < kMaxSessionProcesses; ++it) {
      found.push_back(it->second);
      queue.push_back(it->second);
    }
  }
  return found;
}

// Every process's children, by parent.
std::multimap<pid_t, pid_t> ChildrenOf(const ProcessTable& processes) {
  std::multimap<pid_t, pid_t> children;
  for (pid_t pid : processes.AllPids()) {
    std::string name;
    pid_t parent = 0;
    if (processes.Lookup(pid, &name, &parent)) children.emplace(parent, pid);
  }
  return children;
}

// The command lines of the processes below a session's server.
Json::Value ProcessesBelow(pid_t server, const std::multimap<pid_t, pid_t>& children,
                           const ProcessTable& processes) {
  Json::Value list(Json::arrayValue);
  for (pid_t child : Descendants(server, children)) {
    const std::string command = processes.CommandLine(child);
    if (command.empty()) continue;
    Json::Value entry(Json::objectValue);
    entry["pid"] = static_cast<Json::Int>(child);
    entry["command"] = StoredText(command, kMaxCommandBytes);
    list.append(entry);
  }
  return list;
}

Json::Value Terminals(const PassResult& pass, const ProcessTable& processes) {
  Json::Value terminals(Json::objectValue);
  std::multimap<pid_t, pid_t> children;
  bool listed = false;
  for (const FeederRun& run : pass.runs) {
    for (const ConnRow& row : run.result.rows) {
      if (!IsTerminalType(row.type) || row.pid == 0) continue;
      // The process table is walked once, and only when some terminal session is listed.
      if (!listed) children = ChildrenOf(processes);
      listed = true;
      terminals[std::to_string(row.pid)]["processes"] =
          ProcessesBelow(static_cast<pid_t>(row.pid), children, processes);
    }
  }
  return terminals;
}

// The mode the library gives its files: 0640 in a setgid folder its group may read, else 0600.
mode_t ModeIn(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return 0600;
  return (st.st_mode & S_ISGID) != 0 && (st.st_mode & S_IRGRP) != 0 ? 0640 : 0600;
}

bool WriteWhole(const std::string& path, const std::string& text) {
  const std::string folder = path.substr(0, path.rfind('/'));
  const std::string temp = folder + "/.conn-details." + std::to_string(getpid()) + ".tmp";
  unlink(temp.c_str());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = fchmod(fd, ModeIn(folder)) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

}  // namespace

Json::Value DetailsOfPass(const PassResult& pass, const ProcessTable& processes, const Json::Value& previous,
                          long long now) {
  Json::Value details(Json::objectValue);
  for (const char* section : {"smb", "nfs", "nfs_ganesha", "terminals"}) {
    const Json::Value* kept =
        previous.isObject() ? previous.find(section, section + strlen(section)) : nullptr;
    details[section] = kept != nullptr && kept->isObject() ? *kept : Json::Value(Json::objectValue);
  }
  bool terminals_read = false;
  for (const FeederRun& run : pass.runs) {
    if (run.result.status == FeedStatus::kMalformed) continue;
    const Json::Value source =
        run.result.details.isObject() ? run.result.details : Json::Value(Json::objectValue);
    if (run.feeder == kSmbFeeder) details["smb"] = source;
    if (run.feeder == kNfsFeeder) details["nfs"] = source;
    if (run.feeder == kGaneshaFeeder) details["nfs_ganesha"] = source;
    if (run.feeder == kPamFeeder || run.feeder == kLoginsFeeder) terminals_read = true;
  }
  if (terminals_read) details["terminals"] = Terminals(pass, processes);
  details["written"] = static_cast<Json::Int64>(now);
  return details;
}

namespace {

// The web sessions' last access times, or the previous ones when the session file cannot be read.
Json::Value WebSection(const std::string& root, const Json::Value& previous) {
  std::vector<kalo::WebSessionInfo> sessions;
  if (kalo::ReadWebSessions(root, &sessions)) return kalo::WebLastAccess(sessions);
  static const std::string kWeb = "web";
  const Json::Value* kept =
      previous.isObject() ? previous.find(kWeb.data(), kWeb.data() + kWeb.size()) : nullptr;
  return kept != nullptr && kept->isObject() ? *kept : Json::Value(Json::objectValue);
}

bool Write(const std::string& path, const Json::Value& details) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  if (WriteWhole(path, Json::writeString(writer, details) + "\n")) return true;
  KALO_SYNC_LOG("Failed to write %s (errno %d).", LogText(path).c_str(), errno);
  return false;
}

}  // namespace

bool KeepDetails(const PassResult& pass, const ProcessTable& processes, const std::string& root) {
  const std::string path = root + kalo::kConnDetailsFile;
  Json::Value previous;
  // An unreadable previous file only loses what a malformed source kept.
  kalo::ReadConnDetails(root, &previous);
  Json::Value details = DetailsOfPass(pass, processes, previous, time(nullptr));
  details["web"] = WebSection(root, previous);
  return Write(path, details);
}

bool RefreshDetails(const std::string& root, const ProcessTable* processes,
                    const std::vector<ConnRow>& terminal_rows) {
  const std::string path = root + kalo::kConnDetailsFile;
  Json::Value details;
  if (kalo::ReadConnDetails(root, &details) <= 0) return false;
  Json::Value fresh = details;
  fresh["web"] = WebSection(root, details);
  if (processes != nullptr) {
    PassResult pass;
    pass.runs.push_back({kLoginsFeeder, FeedResult()});
    pass.runs.back().result.rows = terminal_rows;
    fresh["terminals"] = Terminals(pass, *processes);
  }
  if (fresh == details) return true;
  return Write(path, fresh);
}

}  // namespace kalosync
