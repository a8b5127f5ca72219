// nfs-ganesha as the NFS tests run it: in the test's own mount and network namespace, on a loopback it
// brings up, with a tmpfs over /run (rpcbind's socket, the bus's socket), a bus daemon of its own with a
// policy written here, rpcbind, and ganesha on its in-memory back end exporting /mem. Nothing is
// mounted from it: libnfs' user-space client talks to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "run_program.h"
#include "server_process.h"
#include "temp_root.h"

namespace synctest {

constexpr char kGanesha[] = "/usr/bin/ganesha.nfsd";
constexpr char kRpcbind[] = "/usr/sbin/rpcbind";
constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";
constexpr char kNfsLs[] = "/usr/bin/nfs-ls";
constexpr char kIp[] = "/usr/sbin/ip";
constexpr char kGaneshaExport[] = "/mem";

// Why the servers cannot run here (a program or ganesha's in-memory back end missing), or empty.
std::string GaneshaMissing();

class GaneshaServers {
 public:
  // A gtest helper (call it under ASSERT_NO_FATAL_FAILURE), only in the test's own namespaces: on return
  // ganesha serves NFSv4 on 127.0.0.1 and owns its name on the bus. Files and logs go under root.
  static void Start(const kalotest::TempRoot& root, std::unique_ptr<GaneshaServers>* servers);

  pid_t ganesha_pid() const { return ganesha_->pid(); }
  // Ends ganesha alone (rpcbind and the bus stay).
  void StopGanesha() { ganesha_->Stop(); }

 private:
  std::unique_ptr<ServerProcess> bus_;
  std::unique_ptr<ServerProcess> rpcbind_;
  std::unique_ptr<ServerProcess> ganesha_;
};

// One NFSv4 call sequence of libnfs' client on the export: it lists the export's top folder.
kalotest::RunResult ListExport();

}  // namespace synctest
