// The bus policy is the shape of Debian's system bus with that of its ganesha package (only root owns and
// calls org.ganesha.nfsd), in a configuration file of the test's own, so the machine's bus configuration is
// neither read nor changed.
#include "ganesha_server.h"

#include <glob.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures.h"

namespace synctest {

namespace {

// Brings up a bus daemon, rpcbind and ganesha in that order, each waited for before the next
// starts, because ganesha needs both of the others. GaneshaMissing is asked first and tells why a
// test must be skipped. Start then prepares the loopback, /run and the configuration files, and
// hands the servers over only once ganesha is serving. ListExport is the client call that makes
// ganesha record a client. The socket path here must equal the one in the bus configuration's
// listen element, as Start waits for this file.
constexpr char kBusSocket[] = "/run/dbus/system_bus_socket";
// The limit of each single wait, not of the whole start.
constexpr int kStartMs = 30000;

// Later rules override earlier ones, and a user's policy is applied after the default one. So the
// default policy first denies owning names and sending method calls, then lets back in the calls
// to the bus itself, without which no client could even say Hello. Root's policy then opens
// ganesha's name.
constexpr char kBusConfig[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
  </policy>
  <policy user="root">
    <allow own="org.ganesha.nfsd"/>
    <allow send_destination="org.ganesha.nfsd"/>
  </policy>
</busconfig>
)";

// NLM and RQUOTA serve the older protocol versions and are off, as only version 4 is offered.
// Pseudo equals Path, so the path in ListExport's address is also the one that ganesha reports for
// the export.
std::string GaneshaConfig(const kalotest::TempRoot& root) {
  return std::string(
             "NFS_CORE_PARAM {\n"
             "  Protocols = 4;\n"
             "  Enable_NLM = false;\n"
             "  Enable_RQUOTA = false;\n"
             "}\n"
             "NFSv4 {\n"
             "  RecoveryBackend = fs;\n"
             "  RecoveryRoot = ") +
         root.Path("ganesha/recovery") +
         ";\n"
         // A fresh server has no clients to wait for.
         "  Graceless = true;\n"
         "}\n"
         "EXPORT {\n"
         "  Export_ID = 77;\n"
         "  Path = " +
         kGaneshaExport + ";\n  Pseudo = " + kGaneshaExport +
         ";\n"
         "  Access_Type = RW;\n"
         "  Squash = None;\n"
         "  Protocols = 4;\n"
         "  FSAL { Name = MEM; }\n"
         "}\n";
}

bool Exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// gtest's ASSERT macros need a function that returns void, hence the out parameter. A failure
// returns from this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
void StartProcess(const std::vector<std::string>& argv, const std::string& log,
                  std::unique_ptr<ServerProcess>* process) {
  std::string error;
  *process = ServerProcess::Start(argv, {}, &error, log);
  ASSERT_NE(*process, nullptr) << argv[0] << ": " << error;
}

}  // namespace

std::string GaneshaMissing() {
  // Asked first, since without root the answer is the same whatever is installed.
  if (geteuid() != 0)
    return "needs root: it runs its own bus, rpcbind and NFS server in namespaces of its own";
  for (const char* program : {kGanesha, kRpcbind, kDbusDaemon, kNfsLs, kIp}) {
    if (access(program, X_OK) != 0) return std::string(program) + " is not installed";
  }
  glob_t found;
  // The folder between lib and ganesha is named after the machine's architecture, so a pattern
  // finds the library on each of them.
  const bool mem = glob("/usr/lib/*/ganesha/libfsalmem.so", 0, nullptr, &found) == 0;
  globfree(&found);
  if (!mem) return "nfs-ganesha-mem (ganesha's in-memory back end) is not installed";
  return std::string();
}

void GaneshaServers::Start(const kalotest::TempRoot& root, std::unique_ptr<GaneshaServers>* servers) {
  // A new network namespace starts with its loopback down, and every address used here is on it.
  const kalotest::RunResult up = kalotest::RunProgram({kIp, "link", "set", "lo", "up"});
  ASSERT_EQ(up.exit_code, 0) << up.Describe();
  // Only in this namespace: the machine's /run is left as it is.
  ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0);
  // The fresh tmpfs hides the old /run/dbus, and the bus daemon can't bind its socket in a folder
  // that doesn't exist.
  ASSERT_EQ(mkdir("/run/dbus", 0755), 0);
  ASSERT_TRUE(root.MakeFolder("ganesha/recovery"));
  ASSERT_TRUE(root.WriteFile("ganesha/bus.conf", kBusConfig));
  ASSERT_TRUE(root.WriteFile("ganesha/ganesha.conf", GaneshaConfig(root)));

  // Held locally until everything runs: when an assertion below returns early, the processes
  // started so far are released with it and *servers stays as it was.
  auto made = std::unique_ptr<GaneshaServers>(new GaneshaServers());
  ASSERT_NO_FATAL_FAILURE(StartProcess({kDbusDaemon, "--config-file=" + root.Path("ganesha/bus.conf"),
                                        "--nofork", "--nopidfile", "--nosyslog"},
                                       root.Path("ganesha/bus.log"), &made->bus_));
  // A started process isn't yet a listening one. The socket file is the sign that clients can
  // connect.
  ASSERT_TRUE(WaitUntil([] { return Exists(kBusSocket); }, kStartMs)) << root.ReadFile("ganesha/bus.log");
  // Ganesha registers its services with rpcbind and ends without it.
  ASSERT_NO_FATAL_FAILURE(
      StartProcess({kRpcbind, "-f", "-w"}, root.Path("ganesha/rpcbind.log"), &made->rpcbind_));
  ASSERT_TRUE(WaitUntil([] { return Exists("/run/rpcbind.sock"); }, kStartMs))
      << root.ReadFile("ganesha/rpcbind.log");
  // -F keeps ganesha in the foreground, so the process started here is the server itself and
  // ganesha_pid() is its pid. -L names the log that the wait below reads.
  ASSERT_NO_FATAL_FAILURE(StartProcess(
      {kGanesha, "-F", "-L", root.Path("ganesha/ganesha.log"), "-f", root.Path("ganesha/ganesha.conf"), "-p",
       root.Path("ganesha/ganesha.pid"), "-N", "NIV_EVENT"},
      root.Path("ganesha/ganesha.out"), &made->ganesha_));
  // Both signs are needed, the open port and the log line that ends ganesha's own start. Each has
  // its own 30 seconds, so this step can take up to a minute.
  const bool serving =
      WaitForPort(2049, kStartMs) &&
      WaitUntil(
          [&root] {
            return root.ReadFile("ganesha/ganesha.log").find("NFS SERVER INITIALIZED") != std::string::npos;
          },
          kStartMs);
  ASSERT_TRUE(serving) << root.ReadFile("ganesha/ganesha.log");
  *servers = std::move(made);
}

kalotest::RunResult ListExport() {
  kalotest::RunOptions options;
  options.timeout_seconds = 60;
  // The version is stated because the export offers only NFSv4.
  return kalotest::RunProgram({kNfsLs, std::string("nfs://127.0.0.1") + kGaneshaExport + "?version=4"},
                              options);
}

}  // namespace synctest
