// netatalk for a test: a Debian 13 tree (tests/realservers/afp_tree.sh makes it once and keeps it) run
// by chroot in the test's own mount namespace, read-only but for fresh folders bound over the ones
// netatalk writes and a copy of its /etc, with its own dbus-daemon and netatalk on a free port of
// 127.0.0.1 (afpstats on, zeroconf off, clear-text logins through PAM, one volume "kalotest"). The machine's
// extrausers folder is bound into it, so the tree's PAM sees the accounts an integrated root exports.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "run_program.h"
#include "server_process.h"

namespace synctest {

class AfpServer {
 public:
  // Makes or finds the tree in the cache. Returns its path, or empty with why in *skip_reason (the
  // tree cannot be made here).
  static std::string CachedTree(std::string* skip_reason);

  // Lays the tree out and integrates its /etc for root. Only in a private mount namespace.
  static std::unique_ptr<AfpServer> Prepare(const std::string& tree, const std::string& root,
                                            std::string* error);
  ~AfpServer();
  AfpServer(const AfpServer&) = delete;
  AfpServer& operator=(const AfpServer&) = delete;

  // Starts dbus-daemon and netatalk; returns once afpstats answers and the port accepts.
  bool Start(std::string* error);
  int port() const { return port_; }
  // The tree's bus socket, as the machine sees it.
  std::string BusSocket() const { return work_ + "/run/dbus/system_bus_socket"; }
  // Runs the tree's afparg: a login as user with password, then a look at a volume, telling each step.
  kalotest::RunResult Login(const std::string& user, const std::string& password) const;
  // Starts afparg as Login does against port (a relay's) and leaves it running.
  std::unique_ptr<ServerProcess> StartClient(int port, const std::string& user, const std::string& password,
                                             std::string* error) const;
  // Runs a program of the tree in it.
  kalotest::RunResult InTree(const std::vector<std::string>& argv) const;
  // netatalk's log, for failure messages.
  std::string Log() const;

 private:
  AfpServer(const std::string& tree, const std::string& work) : tree_(tree), work_(work) {}
  bool Mount(const std::string& source, const std::string& target, const char* type, unsigned long flags,
             std::string* error);
  std::vector<std::string> Client(int port, const std::string& user, const std::string& password) const;
  void EndProcessesOfTree();

  const std::string tree_;  // the cached tree
  const std::string work_;  // the test's folder: root/ is the tree as it runs, the rest bound into it
  std::vector<std::string> mounted_;
  std::unique_ptr<ServerProcess> dbus_;
  std::unique_ptr<ServerProcess> netatalk_;
  int port_ = 0;
};

}  // namespace synctest
