// Cheap looks at the sources, so the watcher runs a feeder only when its source may have changed:
// each probe gives a fingerprint text that differs whenever what the feeder would read may differ.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "ganesha_bus.h"
#include "process_table.h"
#include "sync_settings.h"

namespace kalosync {

// The login-records file's identity, size and times.
std::string UtmpFingerprint(const std::string& path);

// The NFS client folders' names and each client's status line (a client's lease lapses in place).
std::string NfsFingerprint(const std::string& dir);

// The rows nfs-ganesha's clients would give now, without their times: a new client, an export it moves
// to, and a client that falls idle all change it. One connection to the bus serves every probe; after a
// failed read (a ganesha that does not answer costs a call's timeout) it rests a while.
class GaneshaProbe {
 public:
  std::string Fingerprint(const SyncSettings& settings);

 private:
  std::unique_ptr<GaneshaBus> bus_;
  long long rest_until_ = 0;
};

// The live PAM sessions and the process that serves each (an SFTP server shows up after its session
// opened), read without tidying the folder.
std::string PamFingerprint(const std::string& dir, const ProcessTable& processes);

// Samba's state: whether the status program is there, a digest of smbd's session and tree-connection
// tables (their times are not kept up to date on tmpfs, where smbd writes them through a mapping), and
// the smbd processes, which come and go with client connections.
class SmbProbe {
 public:
  std::string Fingerprint(const SyncSettings& settings);

 private:
  std::string SmbdPids();
  std::map<pid_t, bool> is_smbd_;  // the processes of the last scan
};

// True when process pid exists.
bool IsAlive(unsigned int pid);
// True when a process of pids no longer exists.
bool AnyGone(const std::set<unsigned int>& pids);

}  // namespace kalosync
