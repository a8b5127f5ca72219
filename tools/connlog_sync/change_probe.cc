// The probes read only metadata, folder listings and two small tables, and they read each new
// process's name once: a second of idling costs well under a millisecond.
#include "change_probe.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "pam_feed.h"
#include "report_program.h"
#include "tool_common.h"

namespace kalosync {

namespace {

// How long the ganesha probe rests after a failed read.
constexpr long long kGaneshaRestMs = 10000;

// Larger tables are fingerprinted by their metadata alone.
constexpr off_t kMaxDigestBytes = 16 << 20;

// Any failed stat gives "-", so a file that appears or vanishes changes the text. Device and inode
// tell a replaced file from one rewritten in place. The buffer holds the longest case: 118 digits
// and signs, 6 separators and the terminator make 125 of its 160 bytes.
std::string StatText(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "-";
  char text[160];
  snprintf(text, sizeof(text), "%llu:%llu:%lld:%lld.%ld:%lld.%ld", static_cast<unsigned long long>(st.st_dev),
           static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
           static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
           static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
  return text;
}

// FNV-1a of the file's bytes, or its metadata when it is large or cannot be read.
std::string FileDigest(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "-";
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size > kMaxDigestBytes) {
    close(fd);
    return StatText(path);
  }
  unsigned long long hash = 1469598103934665603ull;
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    // An interrupted read is repeated; stopping there would hash only part of the file and look
    // like a change.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) hash = (hash ^ buffer[i]) * 1099511628211ull;
  }
  close(fd);
  return std::to_string(hash) + "/" + std::to_string(static_cast<long long>(st.st_size));
}

// The "status:" line of an NFS client's info file, empty when it has none.
std::string StatusLine(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof(buffer));
  close(fd);
  if (n <= 0) return std::string();
  const std::string info(buffer, static_cast<size_t>(n));
  // The field counts only at the start of a line, so the same word inside another field's value
  // does not match.
  size_t start = info.compare(0, 7, "status:") == 0 ? 0 : info.find("\nstatus:");
  if (start == std::string::npos) return std::string();
  if (start != 0) ++start;
  // In "name: a\nstatus: confirmed\n" the newline is at 7, start becomes 8 and the next newline is
  // at 25, giving 17 characters. Without a closing newline the count is huge and substr stops at
  // the end of the text.
  return info.substr(start, info.find('\n', start) - start);
}

bool IsPidName(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

}  // namespace

std::string UtmpFingerprint(const std::string& path) { return StatText(path); }

std::string NfsFingerprint(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(dir.c_str()), closedir);
  if (folder == nullptr) return errno == ENOENT ? "-" : "?";
  // The set sorts the names, because readdir promises no order and a mere reshuffle must not look
  // like a change.
  std::set<std::string> names;
  while (const struct dirent* entry = readdir(folder.get())) names.insert(entry->d_name);
  std::string text;
  for (const std::string& name : names) text += name + ":" + StatusLine(dir + "/" + name + "/info") + ",";
  return text;
}

std::string GaneshaProbe::Fingerprint(const SyncSettings& settings) {
  // The bus address is taken at the first call only; a later change of the setting does not reach
  // this object.
  if (bus_ == nullptr) bus_ = std::make_unique<GaneshaBus>(settings.ganesha_bus);
  // While resting, the answer is the same "?" that the failed read gave, so the fingerprint stays
  // steady until the bus is asked again.
  if (kalotools::MonotonicMs() < rest_until_) return "?";
  GaneshaState state;
  std::string error;
  switch (bus_->Read(&state, &error)) {
    case GaneshaRead::kAbsent:
      return "-";
    case GaneshaRead::kFailed:
      rest_until_ = kalotools::MonotonicMs() + kGaneshaRestMs;
      return "?";
    case GaneshaRead::kRead:
      break;
  }
  std::vector<ConnRow> rows;
  std::vector<NfsClientDetails> details;
  if (!GaneshaRows(state, settings.ganesha_idle_seconds, nullptr, &rows, &details, &error)) return "?";
  // Sorting and merging equal lines makes the text independent of the order in which the clients
  // are listed.
  std::set<std::string> lines;
  for (const ConnRow& row : rows) lines.insert(row.from + "\t" + row.descr);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string SmbProbe::Fingerprint(const SyncSettings& settings) {
  const std::string program = FindProgram(settings.smbstatus);
  if (program.empty()) return "-";
  return program + "|" + FileDigest(settings.samba_lock_dir + "/smbXsrv_session_global.tdb") + "|" +
         FileDigest(settings.samba_lock_dir + "/smbXsrv_tcon_global.tdb") + "|" + SmbdPids();
}

std::string SmbProbe::SmbdPids() {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (proc == nullptr) return "?";
  // Holds only the processes met in this scan; swapping it in at the end drops those that have
  // exited, so the cache cannot grow without bound.
  std::map<pid_t, bool> seen;
  std::string text;
  while (const struct dirent* entry = readdir(proc.get())) {
    if (!IsPidName(entry->d_name)) continue;
    const pid_t pid = static_cast<pid_t>(atol(entry->d_name));
    auto known = is_smbd_.find(pid);
    bool smbd = false;
    if (known != is_smbd_.end()) {
      smbd = known->second;
    } else {
      char path[40], name[64] = "";
      snprintf(path, sizeof(path), "/proc/%d/comm", static_cast<int>(pid));
      const int fd = open(path, O_RDONLY | O_CLOEXEC);
      // The process may exit between the listing and this open. It is then left out of the cache
      // too, so a pid still there next time is looked up again.
      if (fd < 0) continue;
      const ssize_t n = read(fd, name, sizeof(name) - 1);
      close(fd);
      if (n <= 0) continue;
      name[n] = '\0';
      // A search rather than a comparison, since the kernel ends comm with a newline.
      smbd = std::string(name).find("smbd") != std::string::npos;
    }
    seen[pid] = smbd;
    if (smbd) text += std::to_string(pid) + ",";
  }
  is_smbd_.swap(seen);
  return text;
}

std::string PamFingerprint(const std::string& dir, const ProcessTable& processes) {
  std::vector<PamSession> sessions;
  std::string error;
  if (!ReadPamSessions(dir, &sessions, &error, false)) return "unreadable";
  std::string text;
  // Only pid, type and time enter the text, so a session whose serving process changes alters it.
  for (const ConnRow& row : PamRows(sessions, processes).result.rows) {
    text += std::to_string(row.pid) + ":" + std::to_string(row.type) + ":" + row.time + "\n";
  }
  return text;
}

bool IsAlive(unsigned int pid) {
  // To kill, 0 means the caller's own process group, and a larger value would turn negative in the
  // cast: 4294967295 becomes -1, which addresses every process it may signal.
  if (pid == 0 || pid > 0x7fffffff) return false;
  // Signal 0 delivers nothing and only checks. A refusal such as EPERM still proves that the
  // process exists; only ESRCH means it is gone.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// An empty set gives false, while a pid of 0 counts as gone, so callers should leave out rows
// without a process.
bool AnyGone(const std::set<unsigned int>& pids) {
  for (unsigned int pid : pids) {
    if (!IsAlive(pid)) return true;
  }
  return false;
}

}  // namespace kalosync
