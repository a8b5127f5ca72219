// Uses mount(2) and umount2(MNT_DETACH) as system_copy.cc does; chroot(8) runs the tree's programs.
#include "afp_server.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "afp_feed.h"
#include "fixtures.h"
#include "mount_namespace.h"
#include "programs.h"
#include "temp_root.h"

namespace synctest {

namespace {

// Builds a disposable netatalk installation from a cached Debian tree and runs it under chroot.
// Prepare creates a work folder, binds writable parts of it over a read-only view of the tree and
// integrates its /etc; Start then brings up dbus-daemon before netatalk. Files in the work folder
// are thus visible from both sides, which is how the bus socket and logs are reached from outside.
// The destructor ends the processes first, then unmounts, then removes the folder.
constexpr char kChroot[] = "/usr/sbin/chroot";

// A file that cannot be opened gives an empty string, so callers can put a log that does not exist
// yet into a message.
std::string ReadPath(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WritePath(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

std::string AfpServer::CachedTree(std::string* skip_reason) {
  if (geteuid() != 0) {
    *skip_reason = "needs root: it makes a Debian 13 tree and runs netatalk in it";
    return std::string();
  }
  const char* tmp = getenv("TMPDIR");
  // A relative or unset TMPDIR falls back to /tmp, so the tree's path is always absolute.
  std::string tree = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/kalo-fresh/afp-trixie";
  kalotest::RunOptions options;
  options.timeout_seconds = 1500;  // debootstrap and the packages, the first time only
  // The script runs on every call, also when the tree is already in the cache; its failure becomes
  // a skip reason rather than a test failure.
  const kalotest::RunResult made = kalotest::RunProgram(
      {"/bin/bash", std::string(KALO_SOURCE_DIR) + "/tests/realservers/afp_tree.sh", tree}, options);
  if (made.exit_code != 0) {
    *skip_reason = "NO DEBIAN 13 TREE, SO NO REAL AFP SERVER: " + made.Describe();
    return std::string();
  }
  return tree;
}

std::unique_ptr<AfpServer> AfpServer::Prepare(const std::string& tree, const std::string& root,
                                              std::string* error) {
  // This comes before anything is created, because the mounts below would otherwise appear in the
  // machine's own namespace.
  if (!InOwnMountNamespace()) {
    *error = "refusing to mount outside a private mount namespace";
    return nullptr;
  }
  char pattern[] = "/tmp/kalo-afp-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *error = std::string("mkdtemp: ") + strerror(errno);
    return nullptr;
  }
  // From here on the object owns the folder, so each later failure return runs the destructor,
  // which undoes the mounts made so far and removes what was laid out.
  std::unique_ptr<AfpServer> server(new AfpServer(tree, pattern));
  const std::string& w = server->work_;
  const std::string r = w + "/root";
  // mkdtemp makes the folder with mode 0700; processes in the tree that do not run as root must be
  // able to pass through it.
  chmod(w.c_str(), 0755);
  // The order matters, as mkdir makes one level at a time: run must exist before run/lock and
  // run/dbus. The etc folder is left out on purpose, since cp would otherwise put its copy inside
  // it as etc/etc.
  for (const std::string& folder :
       {r, w + "/run", w + "/run/lock", w + "/run/dbus", w + "/tmp", w + "/netatalk", w + "/log"}) {
    if (mkdir(folder.c_str(), 0755) != 0) {
      *error = "mkdir " + folder + ": " + strerror(errno);
      return nullptr;
    }
  }
  // mkdir's mode is cut by the umask and the sticky bit is not portable there, so chmod sets the
  // exact mode.
  chmod((w + "/tmp").c_str(), 01777);
  if (mkdir((w + "/tmp/vol").c_str(), 0777) != 0 || chmod((w + "/tmp/vol").c_str(), 0777) != 0) {
    *error = "cannot make the volume's folder";
    return nullptr;
  }
  const kalotest::RunResult copied = kalotest::RunProgram({"/bin/cp", "-a", tree + "/etc", w + "/etc"});
  if (copied.exit_code != 0) {
    *error = "copying the tree's /etc: " + copied.Describe();
    return nullptr;
  }
  server->port_ = FreePort();
  // Paths in this configuration are seen from inside the chroot: /tmp/vol is the work folder's
  // tmp/vol, and /var/log/afpd.log is its log/afpd.log, which Log reads.
  const std::string config = "[Global]\nafp listen = 127.0.0.1\nafp port = " + std::to_string(server->port_) +
                             "\nafpstats = yes\nzeroconf = no\nuam list = uams_clrtxt.so\n"
                             "log file = /var/log/afpd.log\nlog level = default:info\n"
                             // The CNID server may not run in a container; "last" needs none.
                             "[kalotest]\npath = /tmp/vol\ncnid scheme = last\n";
  // Port 0 means that no free port was found. The file goes into the copied /etc, so the cached
  // tree keeps its own.
  if (server->port_ == 0 || !WritePath(w + "/etc/netatalk/afp.conf", config)) {
    *error = "cannot write afp.conf";
    return nullptr;
  }
  // The cache stays as it was: the tree is read-only but for the folders netatalk writes.
  if (!server->Mount(tree, r, nullptr, MS_BIND, error) ||
      !server->Mount("", r, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, error) ||
      !server->Mount(w + "/etc", r + "/etc", nullptr, MS_BIND, error) ||
      !server->Mount(w + "/run", r + "/run", nullptr, MS_BIND, error) ||
      !server->Mount(w + "/tmp", r + "/tmp", nullptr, MS_BIND, error) ||
      !server->Mount(w + "/netatalk", r + "/var/lib/netatalk", nullptr, MS_BIND, error) ||
      !server->Mount(w + "/log", r + "/var/log", nullptr, MS_BIND, error) ||
      !server->Mount("proc", r + "/proc", "proc", 0, error) ||
      !server->Mount("/dev", r + "/dev", nullptr, MS_BIND | MS_REC, error) ||
      !server->Mount("/var/lib/extrausers", r + "/var/lib/extrausers", nullptr, MS_BIND, error)) {
    return nullptr;
  }
  // netatalk authenticates through the tree's PAM, which reads the accounts through its NSS.
  const kalotest::RunResult installed = kalotest::RunProgram(
      {kalotest::ProgramPath("kalo-system"), "--root", root, "--etc", w + "/etc", "install"});
  if (installed.exit_code != 0) {
    *error = "kalo-system install on the tree: " + installed.Describe();
    return nullptr;
  }
  return server;
}

bool AfpServer::Mount(const std::string& source, const std::string& target, const char* type,
                      unsigned long flags, std::string* error) {
  // A first bind ignores MS_RDONLY, which is why Prepare binds the tree and then remounts that
  // bind read-only. The flag covers that one mount, so the folders bound over it later stay
  // writable.
  if (mount(source.c_str(), target.c_str(), type, flags, nullptr) != 0) {
    *error = "mount " + source + " on " + target + ": " + strerror(errno);
    return false;
  }
  // A remount changes an existing mount and adds none, so recording it would make the destructor
  // unmount the same target twice.
  if ((flags & MS_REMOUNT) == 0) mounted_.push_back(target);
  return true;
}

bool AfpServer::Start(std::string* error) {
  const std::string r = work_ + "/root";
  // --nofork here and -d for netatalk keep each program in the foreground, so the ServerProcess
  // follows the daemon itself and not a parent that exits at once.
  dbus_ = ServerProcess::Start({kChroot, r, "/usr/bin/dbus-daemon", "--system", "--nofork", "--nopidfile"},
                               {}, error, work_ + "/dbus.out");
  if (dbus_ == nullptr) return false;
  // netatalk's statistics are served over this bus, so its socket must exist before netatalk
  // starts.
  if (!WaitUntil([this] { return access(BusSocket().c_str(), F_OK) == 0; }, 30000)) {
    *error = "the tree's dbus-daemon made no socket: " + ReadPath(work_ + "/dbus.out");
    return false;
  }
  netatalk_ =
      ServerProcess::Start({kChroot, r, "/usr/sbin/netatalk", "-d"}, {}, error, work_ + "/netatalk.out");
  if (netatalk_ == nullptr) return false;
  // An accepting port alone is not enough: the second wait, with its own 30 seconds, polls until a
  // statistics query over the bus is read successfully.
  const bool up =
      WaitForPort(port_, 30000) &&
      WaitUntil([this] { return kalosync::AskAfpStats(BusSocket()).status == kalosync::FeedStatus::kRead; },
                30000);
  if (!up) *error = "netatalk does not serve with afpstats: " + Log();
  return up;
}

std::vector<std::string> AfpServer::Client(int port, const std::string& user,
                                           const std::string& password) const {
  return {kChroot,
          work_ + "/root",
          "/usr/bin/afparg",
          "-v",
          "-h",
          "127.0.0.1",
          "-p",
          std::to_string(port),
          "-u",
          user,
          "-w",
          password,
          "-s",
          "kalotest",
          "-f",
          "FPEnumerate",
          "/"};
}

kalotest::RunResult AfpServer::Login(const std::string& user, const std::string& password) const {
  kalotest::RunOptions options;
  options.timeout_seconds = 60;
  return kalotest::RunProgram(Client(port_, user, password), options);
}

std::unique_ptr<ServerProcess> AfpServer::StartClient(int port, const std::string& user,
                                                      const std::string& password, std::string* error) const {
  return ServerProcess::Start(Client(port, user, password), {}, error);
}

kalotest::RunResult AfpServer::InTree(const std::vector<std::string>& argv) const {
  std::vector<std::string> chrooted = {kChroot, work_ + "/root"};
  chrooted.insert(chrooted.end(), argv.begin(), argv.end());
  return kalotest::RunProgram(chrooted);
}

std::string AfpServer::Log() const {
  return ReadPath(work_ + "/netatalk.out") + ReadPath(work_ + "/log/afpd.log");
}

// Every process whose root is the test's tree was started by this test.
void AfpServer::EndProcessesOfTree() {
  const std::string r = work_ + "/root";
  // Reads each process's /proc root link and compares it with the tree's root; processes outside
  // the chroot show another path.
  auto in_tree = [&r] {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return pids;
    while (const struct dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
      // atoi gives 0 for names that are not numbers, such as "self" or "mounts", which skips them.
      if (pid <= 0) continue;
      char root[PATH_MAX];
      // readlink adds no terminating zero, so the string is built from the returned length. A
      // process that ended meanwhile gives an error and is left out.
      const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/root").c_str(), root, sizeof(root) - 1);
      if (n > 0 && std::string(root, static_cast<size_t>(n)) == r) pids.push_back(pid);
    }
    closedir(proc);
    return pids;
  };
  for (const pid_t pid : in_tree()) kill(pid, SIGKILL);
  // SIGKILL takes effect asynchronously, so this scans again until none is left, for at most 10
  // seconds.
  WaitUntil([&in_tree] { return in_tree().empty(); }, 10000);
}

AfpServer::~AfpServer() {
  // netatalk_ is null when Prepare failed or Start did not get that far. Stopping the main process
  // first leaves the sweep below to catch what remains, such as session processes and the
  // dbus-daemon.
  if (netatalk_ != nullptr) netatalk_->Stop();
  EndProcessesOfTree();
  netatalk_.reset();
  dbus_.reset();
  // Reverse order takes the folders bound inside the root off before the root itself. MNT_DETACH
  // lets a mount go even while something still uses it.
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  // Nothing is removed while anything is still mounted below the folder.
  if (ReadPath("/proc/self/mounts").find(" " + work_ + "/") == std::string::npos) kalotest::RemoveTree(work_);
}

}  // namespace synctest
