// Ending server processes: the name check of each service type, the processes that are never
// signalled, the wait that ends with the last process or at the deadline, and the kill signal, against
// fake processes, fake status files and the fake time of a wait on pidfds.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "fake_process.h"
#include "fake_syslib.h"
#include "termination/process_termination.h"

namespace {

using Sent = std::vector<std::string>;

std::string StatusPath(unsigned int pid) { return "/proc/" + std::to_string(pid) + "/status"; }

// A row as a request gives it; pid 0 is set directly since a request cannot give it.
Session Row(unsigned int pid, const std::string& type) {
  Session row;
  row.setValue(1, type, "bob", "192.0.2.9");
  row.pid = pid;
  return row;
}

class TerminationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::ResetProcesses();
  }
  void TearDown() override { EXPECT_EQ(fake::OpenPidfds(), 0) << "a pidfd was left open"; }

  // A live process at pid whose status file names it name; an empty name leaves it without one.
  static fake::Process& AddProcess(int pid, const std::string& name) {
    if (!name.empty()) fake::Sys().lines[StatusPath(pid)] = "Name:\t" + name;
    return fake::Processes().processes[pid];
  }
  static bool Alive(int pid) { return fake::Processes().processes[pid].alive; }
  // Whether the wait ran until its five-second deadline (less the little real time the test took).
  static bool WaitedOutTheDeadline() {
    return fake::Processes().waited_ms >= 4900 && fake::Processes().waited_ms <= 5000;
  }
};

TEST_F(TerminationTest, SignalsOnlyProcessesWhoseNameFitsTheType) {
  static const struct {
    const char* type;
    const char* name;     // empty: the status file cannot be read
    const char* cmdline;  // null: the command line cannot be read
    bool signalled;
  } cases[] = {
      {"CIFS", "smbd", nullptr, true},
      {"CIFS", "smbd-notifyd", nullptr, true},
      {"CIFS", "bash", nullptr, false},
      {"CIFS", "SMBD", nullptr, false},
      {"CIFS", "", nullptr, true},
      {"cifs", "smbd", nullptr, false},
      {"AFP", "afpd", nullptr, true},
      {"AFP", "cnid_dbd", nullptr, false},
      {"FTP", "proftpd", nullptr, true},
      {"FTP", "vsftpd", nullptr, true},
      {"FTP", "sshd", nullptr, false},
      {"SFTP", "sftpd", nullptr, true},
      {"SFTP", "sshd", "sshd: bob -D -o Subsystem=internal-sftp", true},
      {"SFTP", "sshd", "/usr/sbin/sshd -D", false},
      {"SFTP", "sshd", nullptr, false},
      {"SFTP", "bash", "internal-sftp", false},
      {"SFTP", "sftp-server", nullptr, true},
      {"SSH", "sftp-server", nullptr, false},
      {"TELNET", "in.telnetd", nullptr, true},
      {"TELNET", "telnet", nullptr, false},
      {"SSH", "sshd", nullptr, true},
      {"SSH", "smbd", nullptr, false},
      {"NFS", "nfsd", nullptr, false},
      {"NFS", "", nullptr, false},
      {"HTTP/HTTPS", "entry.cgi", nullptr, false},
      {"HTTP/HTTPS", "", nullptr, true},
      {"LOGIN", "login", nullptr, false},
      {"LOGIN", "", nullptr, true},
      {"UNKNOWN", "smbd", nullptr, false},
  };
  for (const auto& c : cases) {
    SetUp();
    const std::string label = std::string(c.type) + "/" + c.name + "/" + (c.cmdline ? c.cmdline : "-");
    AddProcess(300, c.name);
    if (c.cmdline != nullptr) fake::Sys().cmdlines[300] = c.cmdline;
    SessionList list = {Row(300, c.type)};
    SignalSDKSessions(list, SIGTERM);
    EXPECT_EQ(fake::Processes().Sent(), c.signalled ? Sent{"300:15"} : Sent{}) << label;
    EXPECT_EQ(Alive(300), !c.signalled) << label;
    if (std::string(c.type) == "NFS") {
      EXPECT_TRUE(fake::Sys().get_line_paths.empty()) << label;
    }
    EXPECT_EQ(fake::OpenPidfds(), 0) << label;
  }
}

TEST_F(TerminationTest, ChecksEachEntrysOwnStatusFile) {
  AddProcess(10, "smbd");
  AddProcess(11, "bash");
  AddProcess(12, "smbd");
  SessionList list = {Row(10, "CIFS"), Row(11, "CIFS"), Row(12, "CIFS")};
  SignalSDKSessions(list, SIGTERM);
  EXPECT_EQ(fake::Processes().Sent(), (Sent{"10:15", "12:15"}));
  EXPECT_EQ(fake::Sys().get_line_paths,
            (std::vector<std::string>{StatusPath(10), StatusPath(11), StatusPath(12)}));
  EXPECT_TRUE(Alive(11));
}

TEST_F(TerminationTest, NeverSignalsAValueThatIsNoPositivePid) {
  static const struct {
    unsigned int pid;
    int pidfd_errno;
  } cases[] = {
      {0, 0},           {2147483648u, 0},      {4294967295u, 0},
      {4294967294u, 0}, {2147483648u, ENOSYS}, {4294967295u, ENOSYS},
  };
  for (const auto& c : cases) {
    SetUp();
    const std::string label = std::to_string(c.pid) + " errno " + std::to_string(c.pidfd_errno);
    fake::Processes().pidfd_open_errno = c.pidfd_errno;
    // Even a status file that names a fitting server must not let such a value through.
    fake::Sys().lines[StatusPath(c.pid)] = "Name:\tsmbd";
    fake::Sys().get_line_missing = -1;
    SessionList list = {Row(c.pid, "CIFS")};
    SignalSDKSessions(list, SIGTERM);
    KickSDKSessions(list);
    EXPECT_TRUE(fake::Processes().signals.empty()) << label;
    EXPECT_TRUE(fake::Processes().pidfd_opens.empty()) << label;
    EXPECT_FALSE(fake::Processes().SignalledGroupOrAll()) << label;
    EXPECT_EQ(list.front().pid, 0u) << label;
    EXPECT_EQ(fake::Processes().sleeps, 0) << label;
    EXPECT_EQ(fake::Processes().waited_ms, 0) << label;
  }
}

TEST_F(TerminationTest, APidGivenToAnotherProcessAfterTheHoldIsNotSignalled) {
  AddProcess(40, "smbd");
  // The held process goes and a new smbd gets its PID before the name is read.
  fake::Processes().after_pidfd_open = [](int pid) { fake::ReusePid(pid); };
  SessionList list = {Row(40, "CIFS")};
  SignalSDKSessions(list, SIGTERM);
  ASSERT_EQ(fake::Processes().signals.size(), 1u);
  EXPECT_TRUE(fake::Processes().signals[0].by_pidfd);
  EXPECT_FALSE(fake::Processes().signals[0].delivered);
  EXPECT_TRUE(Alive(40));
}

TEST_F(TerminationTest, FallsBackToKillWhereThereAreNoPidfds) {
  static const struct {
    int pidfd_errno;
    bool by_kill;
  } cases[] = {{0, false}, {ENOSYS, true}, {EMFILE, true}, {ESRCH, false}};
  for (const auto& c : cases) {
    SetUp();
    const std::string label = "errno " + std::to_string(c.pidfd_errno);
    AddProcess(50, "smbd");
    fake::Processes().pidfd_open_errno = c.pidfd_errno;
    SessionList list = {Row(50, "CIFS")};
    SignalSDKSessions(list, SIGTERM);
    if (c.pidfd_errno == ESRCH) {
      // Gone when the hold was taken: nothing to signal.
      EXPECT_TRUE(fake::Processes().signals.empty()) << label;
      continue;
    }
    ASSERT_EQ(fake::Processes().signals.size(), 1u) << label;
    EXPECT_EQ(fake::Processes().signals[0].by_pidfd, !c.by_kill) << label;
    EXPECT_FALSE(Alive(50)) << label;
  }
}

TEST_F(TerminationTest, KickWithNothingToEndReturnsWithoutWaiting) {
  static const struct {
    const char* name;
    SessionList list;
  } cases[] = {
      {"empty", {}},
      {"all pid 0", {Row(0, "CIFS"), Row(0, "SSH")}},
  };
  for (const auto& c : cases) {
    SetUp();
    SessionList list = c.list;
    KickSDKSessions(list);
    EXPECT_EQ(fake::Processes().sleeps, 0) << c.name;
    EXPECT_EQ(fake::Processes().waited_ms, 0) << c.name;
    EXPECT_TRUE(fake::Processes().signals.empty()) << c.name;
    EXPECT_EQ(list.size(), c.list.size()) << c.name;
  }
}

TEST_F(TerminationTest, ProcessesThatEndOnTermAreClearedWithoutWaitingOutTheDeadline) {
  AddProcess(60, "smbd");
  AddProcess(61, "sshd");
  SessionList list = {Row(60, "CIFS"), Row(61, "SSH")};
  KickSDKSessions(list);
  EXPECT_EQ(fake::Processes().sleeps, 0);
  EXPECT_EQ(fake::Processes().waited_ms, 0);
  EXPECT_EQ(fake::Processes().Sent(), (Sent{"60:15", "61:15"}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.front().pid, 0u);
  EXPECT_EQ(list.back().pid, 0u);
  EXPECT_EQ(list.front().type, "CIFS");
}

TEST_F(TerminationTest, AProcessThatIgnoresTermIsKilledAtTheDeadline) {
  AddProcess(70, "smbd").ignores_term = true;
  AddProcess(71, "afpd");
  SessionList list = {Row(70, "CIFS"), Row(71, "AFP")};
  KickSDKSessions(list);
  EXPECT_TRUE(WaitedOutTheDeadline()) << fake::Processes().waited_ms;
  EXPECT_EQ(fake::Processes().Sent(), (Sent{"70:15", "71:15", "70:9"}));
  EXPECT_FALSE(Alive(70));
  // The kill pass checked the name again; the entry that went during the wait was skipped.
  EXPECT_EQ(fake::Sys().get_line_paths,
            (std::vector<std::string>{StatusPath(70), StatusPath(71), StatusPath(70)}));
  EXPECT_EQ(list.front().pid, 70u);
  EXPECT_EQ(list.back().pid, 0u);
}

TEST_F(TerminationTest, TheWaitEndsWhenTheLastProcessGoes) {
  // Processes that ignore SIGTERM and end by themselves that many ms into the wait; 0 ends on SIGTERM.
  static const struct {
    const char* name;
    int pidfd_errno;  // ENOSYS: held by PID alone and probed
    std::vector<int> exit_ms;
    int waited_ms;
  } cases[] = {
      {"pidfd, one", 0, {3000}, 3000},
      {"pidfd, the last of three", 0, {0, 120, 2500}, 2500},
      {"pidfd, just before the deadline", 0, {4880}, 4880},
      {"probed, one", ENOSYS, {300}, 300},
      {"probed, the last of two", ENOSYS, {0, 1770}, 1770},
  };
  for (const auto& c : cases) {
    SetUp();
    fake::Processes().pidfd_open_errno = c.pidfd_errno;
    SessionList list;
    Sent term;
    for (size_t i = 0; i < c.exit_ms.size(); ++i) {
      const int pid = 80 + static_cast<int>(i);
      fake::Process& process = AddProcess(pid, "smbd");
      process.ignores_term = c.exit_ms[i] > 0;
      process.exits_after_ms = c.exit_ms[i];
      list.push_back(Row(pid, "CIFS"));
      term.push_back(std::to_string(pid) + ":15");
    }
    KickSDKSessions(list);
    EXPECT_EQ(fake::Processes().waited_ms, c.waited_ms) << c.name;
    EXPECT_EQ(fake::Processes().Sent(), term) << c.name;
    for (const Session& row : list) EXPECT_EQ(row.pid, 0u) << c.name;
    EXPECT_EQ(fake::Sys().audit_ended, static_cast<int>(c.exit_ms.size())) << c.name;
    EXPECT_EQ(fake::Processes().sleeps, 0) << c.name;
  }
}

TEST_F(TerminationTest, TheKillPassTestsTheNameAgain) {
  AddProcess(90, "smbd").ignores_term = true;
  // During the wait the process becomes another program.
  fake::Processes().on_wait = [](int waited_ms) {
    if (waited_ms >= 2000) fake::Sys().lines[StatusPath(90)] = "Name:\tbash";
  };
  SessionList list = {Row(90, "CIFS")};
  KickSDKSessions(list);
  EXPECT_TRUE(WaitedOutTheDeadline()) << fake::Processes().waited_ms;
  EXPECT_EQ(fake::Processes().Sent(), Sent{"90:15"});
  EXPECT_TRUE(Alive(90));
}

TEST_F(TerminationTest, APidReusedDuringTheWaitIsNeitherProbedAliveNorKilled) {
  AddProcess(95, "smbd").ignores_term = true;
  fake::Processes().on_wait = [](int waited_ms) {
    if (waited_ms == 2000) fake::ReusePid(95);
  };
  SessionList list = {Row(95, "CIFS")};
  KickSDKSessions(list);
  // The pidfd tells that the held process ended, though the PID lives on in another one.
  EXPECT_EQ(fake::Processes().waited_ms, 2000);
  EXPECT_EQ(fake::Processes().Sent(), Sent{"95:15"});
  EXPECT_TRUE(Alive(95));
  EXPECT_EQ(list.front().pid, 0u);
}

TEST_F(TerminationTest, AnNfsProcessIsWaitedForButNeverSignalled) {
  AddProcess(100, "nfsd");
  SessionList list = {Row(100, "NFS")};
  KickSDKSessions(list);
  EXPECT_TRUE(WaitedOutTheDeadline()) << fake::Processes().waited_ms;
  EXPECT_TRUE(fake::Processes().Sent().empty());
  EXPECT_TRUE(fake::Sys().get_line_paths.empty());
  EXPECT_TRUE(Alive(100));
  EXPECT_EQ(list.front().pid, 100u);
}

TEST_F(TerminationTest, TheSameConnectionTwiceIsSignalledTwicePerPass) {
  AddProcess(110, "smbd").ignores_term = true;
  SessionList list = {Row(110, "CIFS"), Row(110, "CIFS")};
  KickSDKSessions(list);
  EXPECT_EQ(fake::Processes().Sent(), (Sent{"110:15", "110:15", "110:9", "110:9"}));
  EXPECT_FALSE(Alive(110));
}

TEST_F(TerminationTest, KickFallsBackToKillWhereThereAreNoPidfds) {
  fake::Processes().pidfd_open_errno = ENOSYS;
  AddProcess(120, "smbd").ignores_term = true;
  SessionList list = {Row(120, "CIFS")};
  KickSDKSessions(list);
  EXPECT_EQ(fake::Processes().Sent(), (Sent{"120:15", "120:9"}));
  for (const fake::SentSignal& s : fake::Processes().signals) EXPECT_FALSE(s.by_pidfd);
  EXPECT_FALSE(Alive(120));
  EXPECT_TRUE(WaitedOutTheDeadline()) << fake::Processes().waited_ms;
}

}  // namespace
