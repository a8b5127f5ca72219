// The servers' configurations and the wait until each one listens.
#include "real_servers.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <paths.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures.h"
#include "run_program.h"

namespace synctest {

namespace {

// Starts sshd, vsftpd or smbd for a test as a foreground child and returns once its port accepts
// connections. StartSshd and StartVsftpd pick a free port and write the configuration under the
// test's root, while StartSmbd takes both from its caller. Each one stores the process in *server
// before it waits for the port, so the caller's pointer owns and ends the server even when the
// wait fails, and the failure message then carries the server's log. RunWithPassword is the client
// side, for logins that need a typed password.
const char* YesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

void StartSshd(const kalotest::TempRoot& root, const std::string& user, const SshdOptions& options, int* port,
               std::unique_ptr<ServerProcess>* server) {
  // sshd exits at startup when this folder is missing.
  if (access("/run/sshd", F_OK) != 0) {
    ASSERT_EQ(mkdir("/run/sshd", 0755), 0);
  }
  // ssh-keygen writes the public half beside each key as .pub; the client's becomes
  // authorized_keys below.
  for (const char* key : {"host_key", "client_key"}) {
    const kalotest::RunResult run =
        kalotest::RunProgram({kSshKeygen, "-q", "-t", "ed25519", "-N", "", "-f", root.Path(key)});
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
  }
  ASSERT_TRUE(root.WriteFile("authorized_keys", root.ReadFile("client_key.pub")));
  *port = FreePort();
  ASSERT_NE(*port, 0);
  // StrictModes is off because the test's files live under the temporary folder, not a home.
  const std::string config =
      "Port " + std::to_string(*port) + "\nListenAddress 127.0.0.1\nHostKey " + root.Path("host_key") +
      "\nPidFile none\nAuthorizedKeysFile " + root.Path("authorized_keys") + "\nStrictModes no\nUsePAM " +
      YesNo(options.use_pam) + "\nPasswordAuthentication " + YesNo(options.password_authentication) +
      "\nKbdInteractiveAuthentication no\nPermitRootLogin no\nAllowUsers " + user +
      "\nPrintMotd no\nPrintLastLog no\nUseDNS no\nSubsystem sftp " + options.sftp_subsystem + "\n";
  ASSERT_TRUE(root.WriteFile("sshd_config", config));
  // With -D sshd does not detach, so the child's pid is the server that Stop signals; -e sends its
  // log to standard error, which Start directs to sshd.log.
  std::string error;
  *server = ServerProcess::Start({kSshd, "-D", "-e", "-f", root.Path("sshd_config")}, {}, &error,
                                 root.Path("sshd.log"));
  ASSERT_NE(*server, nullptr) << error;
  ASSERT_TRUE(WaitForPort(*port, 20000)) << root.ReadFile("sshd.log");
}

void MakeLoginRecordsFile() {
  if (access(_PATH_UTMP, F_OK) == 0) return;
  // O_EXCL makes the open fail if the file has appeared since the check, so an existing file is
  // never taken over.
  const int fd = open(_PATH_UTMP, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
  ASSERT_GE(fd, 0) << _PATH_UTMP;
  const struct group* utmp = getgrnam("utmp");
  if (utmp != nullptr) {
    // EXPECT rather than ASSERT, which would return before the close below.
    EXPECT_EQ(fchown(fd, 0, utmp->gr_gid), 0);
  }
  close(fd);
}

kalotest::RunResult RunWithPassword(std::vector<std::string> argv, const std::string& password,
                                    const std::string& input) {
  // The password goes through the environment, never a command line another user could read.
  argv.insert(argv.begin(), {kSshpass, "-e"});
  kalotest::RunOptions options;
  options.stdin_text = input;
  options.env = {{"SSHPASS", password}};
  options.timeout_seconds = 60;
  return kalotest::RunProgram(argv, options);
}

void StartVsftpd(const kalotest::TempRoot& root, const VsftpdOptions& options, int* port,
                 std::unique_ptr<ServerProcess>* server) {
  ASSERT_TRUE(root.MakeFolder("ftp-empty"));
  // vsftpd wants this folder empty and not writable by its unprivileged user, whatever mode
  // MakeFolder gave it.
  ASSERT_EQ(chmod(root.Path("ftp-empty").c_str(), 0755), 0);
  *port = FreePort();
  ASSERT_NE(*port, 0);
  // The file format allows no spaces around "=". background=NO keeps vsftpd as the child that was
  // started, and session_support opens a PAM session for each login. Without the write_enable line
  // vsftpd's default applies, which refuses uploads.
  const std::string config =
      "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(*port) +
      "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\n" +
      (options.write_enable ? "write_enable=YES\n" : "") +
      "pam_service_name=vsftpd\nsession_support=YES\nsecure_chroot_dir=" + root.Path("ftp-empty") +
      "\npasv_address=127.0.0.1\nseccomp_sandbox=NO\n";
  ASSERT_TRUE(root.WriteFile("vsftpd.conf", config, 0600));
  std::string error;
  *server = ServerProcess::Start({kVsftpd, root.Path("vsftpd.conf")}, {}, &error, root.Path("vsftpd.log"));
  ASSERT_NE(*server, nullptr) << error;
  ASSERT_TRUE(WaitForPort(*port, 20000)) << root.ReadFile("vsftpd.log");
}

void StartSmbd(const kalotest::TempRoot& root, const std::string& config, int port,
               std::unique_ptr<ServerProcess>* server) {
  std::string error;
  // smbd signals its whole process group on the way out, so it must have one of its own.
  *server =
      ServerProcess::Start({kSmbd, "--foreground", "--configfile=" + config, "--debug-stdout", "-d", "1"}, {},
                           &error, root.Path("smbd.log"));
  ASSERT_NE(*server, nullptr) << error;
  // The port must be the one in config: with another, this waits the full 30 seconds and fails
  // although smbd runs.
  ASSERT_TRUE(WaitForPort(port, 30000)) << root.ReadFile("smbd.log");
}

}  // namespace synctest
