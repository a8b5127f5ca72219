// The rows of PAM sessions on a process table of the test's: an SSH session is served by the sshd child of
// the [priv] monitor that opened it, and is SFTP only when that sshd itself runs the SFTP server (its
// internal-sftp, or the sftp-server its listener's configuration names, run directly or through the
// user's shell); what the user starts further down changes nothing.
#include "pam_feed.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "kalo/kalo_sys.h"
#include "kalo_test_support.h"

namespace {

using Process = synctest::FakeProcess;
using Table = synctest::FakeProcessMap;

// PamRows gets the session under the monitor's pid, 100, and has to find the serving sshd below it
// in the table. The cases differ only in the processes beside the listener and the monitor.
TEST(PamFeedTest, AnSshSessionIsServedByItsOwnSshdAndIsSftpOnlyWhenSshdRunsTheServer) {
  kalotest::TempRoot root;
  ASSERT_TRUE(root.ok());
  // The path of this file goes into the configuration, the command lines and the executables of
  // the made-up processes, so that they agree.
  ASSERT_TRUE(root.WriteFile("sftp-server", "", 0755));
  const std::string server = root.Path("sftp-server");
  // Only the third line counts: the first is a comment and the last comes after a match. Its
  // lower-case keyword, double spaces and trailing arguments must not hinder the match.
  ASSERT_TRUE(root.WriteFile("sshd_config", "# Subsystem sftp /nowhere\nPort 22\nsubsystem  sftp  " + server +
                                                " -l INFO\nSubsystem sftp /second/is/ignored\n"));
  // The configuration's path is given to PamRows nowhere but after -f in this command line.
  const std::string listener_cmdline =
      "sshd: /usr/sbin/sshd -D -f " + root.Path("sshd_config") + " [listener] 0 of 10-100 startups";
  // The fields are the process name, the parent's pid, the command line and the executable: 100 is
  // a child of 99, which is a child of 1.
  const std::map<pid_t, Process> base = {
      {99, {"sshd", 1, listener_cmdline, "/usr/sbin/sshd"}},
      {100, {"sshd", 99, "sshd: bob [priv]", "/usr/sbin/sshd"}},
  };
  const Process session_sshd = {"sshd", 100, "sshd: bob@notty", "/usr/sbin/sshd"};
  const struct {
    const char* label;
    std::map<pid_t, Process> more;  // beside the listener 99 and the monitor 100
    // The pid expected in the row: 101 once the session's own sshd exists, and the monitor's 100
    // until then.
    unsigned int pid;
    int type;
  } cases[] = {
      {"before sshd forked the session's own", {}, 100, KALO_CONN_SSH},
      {"a shell", {{101, session_sshd}, {102, {"bash", 101, "-sh", "/bin/bash"}}}, 101, KALO_CONN_SSH},
      {"a copy of sleep called sftp-server in the shell",
       {{101, session_sshd},
        {102, {"sh", 101, "sh -c cp /bin/sleep ~/sftp-server; ~/sftp-server 100", "/bin/dash"}},
        {103, {"sftp-server", 102, "/home/bob/sftp-server 100", "/home/bob/sftp-server"}}},
       101,
       KALO_CONN_SSH},
      {"the real sftp-server started by another command",
       {{101, session_sshd},
        {102, {"sh", 101, "sh -c " + server + " -l INFO & sleep 9", "/bin/dash"}},
        {103, {"sftp-server", 102, server + " -l INFO", server}}},
       101,
       KALO_CONN_SSH},
      {"internal-sftp",
       {{101, session_sshd}, {102, {"sshd", 101, "sshd: bob@internal-sftp", "/usr/sbin/sshd"}}},
       101,
       KALO_CONN_SFTP},
      {"the configured server through the shell",
       {{101, session_sshd},
        {102, {"sh", 101, "sh -c " + server + " -l INFO", "/bin/dash"}},
        {103, {"sftp-server", 102, server + " -l INFO", server}}},
       101,
       KALO_CONN_SFTP},
      {"the configured server run directly",
       {{101, session_sshd}, {102, {"sftp-server", 101, server + " -l INFO", server}}},
       101,
       KALO_CONN_SFTP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::map<pid_t, Process> processes = base;
    // insert keeps entries that are already there, so a case can add processes but not replace 99
    // or 100.
    processes.insert(c.more.begin(), c.more.end());
    const Table table(processes);
    kalosync::PamSession ssh;
    ssh.pid = 100;
    ssh.service = "sshd";
    ssh.user = "bob";
    // The console session is a copy with another pid and service. Its pid 300 is not in the table,
    // and its row must still come out with that pid.
    kalosync::PamSession console = ssh;
    console.pid = 300;
    console.service = "login";
    const kalosync::PamFeedResult feed = kalosync::PamRows({ssh, console}, table);
    ASSERT_EQ(feed.result.rows.size(), 2u);
    EXPECT_EQ(feed.result.rows[0].pid, c.pid);
    EXPECT_EQ(feed.result.rows[0].type, c.type);
    // These stay the pids the sessions were recorded under, even where the row shows another: the
    // SSH session is 100 here and 101 in its row.
    EXPECT_EQ(feed.session_pids, (std::vector<pid_t>{100, 300}));
    EXPECT_EQ(feed.result.rows[1].pid, 300u);
    EXPECT_EQ(feed.result.rows[1].type, KALO_CONN_LOGIN);
  }
}

// SftpServerOfConfig gets the configuration as text, so no file is needed.
TEST(PamFeedTest, TheSftpServerIsTheFirstSubsystemLineOfThatName) {
  static const struct {
    const char* config;
    // The command with its arguments, or empty when sshd starts no outside program. The first sftp
    // line decides even if it says internal-sftp, so the path on the line after it is not used;
    // sftp-x is another subsystem, and a line without a command gives nothing.
    const char* server;
  } cases[] = {
      {"Subsystem sftp /usr/lib/openssh/sftp-server\n", "/usr/lib/openssh/sftp-server"},
      {"SUBSYSTEM\tsftp\t/usr/lib/sftp-server -f AUTH -l INFO\n", "/usr/lib/sftp-server -f AUTH -l INFO"},
      {"Subsystem sftp internal-sftp\nSubsystem sftp /usr/lib/sftp-server\n", ""},
      {"#Subsystem sftp /usr/lib/sftp-server\n", ""},
      {"Subsystem sftp-x /usr/lib/sftp-server\nSubsystem sftp\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kalosync::SftpServerOfConfig(c.config), c.server) << c.config;
  }
}

}  // namespace
