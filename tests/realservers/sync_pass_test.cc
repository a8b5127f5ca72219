// kalo-connlog sync end to end on fixture sources: each feeder is a source of its own, replaced whole
// on every pass; other writers' rows stay; a malformed source is logged and keeps its earlier rows;
// an absent one is emptied without complaint; outside texts are stored as data.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kalo/kalo_sys.h"
#include "sync_fixture.h"

namespace {

using synctest::LogRow;
using synctest::RowsOf;
using synctest::SmbStatusReport;
using synctest::UtmpRecord;

// Runs the real kalo-connlog program against files the test writes, then reads the connection log
// back and compares rows. A row's source decides who owns it: "utmp", "smbstatus" and "nfsd"
// belong to the feeders, and the empty source to rows made with "add". Tests change a source
// between two passes and check which rows were replaced, kept or emptied. Tool builds its
// environment from the fixture's members at each call, so a change to smbstatus_ or stub_env_
// takes effect from the next run.
constexpr char kConnectedAt[] = "2026-12-22T16:05:48+00:00";

class SyncPassTest : public synctest::SyncTest {
 protected:
  // The other writer's row, a login of a live sshd and a stale one, two shares, one NFS client.
  void WriteFirstSources(pid_t sshd) {
    // Goes through the tool's own "add", so the row has an empty source and no sync pass may touch
    // it.
    ASSERT_EQ(
        Tool({"add", "--pid", "4242", "--type", "FTP", "--user", "dave", "--from", "192.0.2.99"}).exit_code,
        0);
    // The ghost's pid is above the highest one Linux can give out, so its login is stale on any
    // machine and must give no row.
    WriteUtmp({UtmpRecord(USER_PROCESS, sshd, "alice", "pts/0", "192.0.2.7", 1766409600),
               UtmpRecord(USER_PROCESS, 999999999, "ghost", "pts/1", "192.0.2.8", 1766409600)});
    WriteReport(SmbStatusReport({{"1", "15507", "bob", "192.0.2.9", "projects", kConnectedAt},
                                 {"1", "15507", "bob", "192.0.2.9", "photos", kConnectedAt}}));
    // The fixture writes the address with port 870 behind it; the row is expected to hold the
    // address alone.
    AddNfsClient("3", "192.0.2.10");
  }
};

// Two passes with different sources between them show replacement: a feeder that only added rows
// would leave bob's shares behind, and one that cleared the whole log would lose dave.
TEST_F(SyncPassTest, EachFeederReplacesItsOwnRowsAndNoOtherWriters) {
  std::unique_ptr<kalotest::FakeServer> sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  WriteFirstSources(sshd->pid());
  const kalotest::RunResult first = Tool({"sync"});
  ASSERT_EQ(first.exit_code, 0) << first.Describe();

  std::vector<LogRow> rows = Rows();
  // One added row, one live login, two shares and one NFS client; the ghost is not counted.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].source, "");
  EXPECT_EQ(rows[0].who, "dave");
  const std::vector<LogRow> logins = RowsOf(rows, "utmp");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].pid, static_cast<unsigned>(sshd->pid()));
  EXPECT_EQ(logins[0].type, KALO_CONN_SSH);
  EXPECT_EQ(logins[0].who, "alice");
  EXPECT_EQ(logins[0].from, "192.0.2.7");
  EXPECT_EQ(logins[0].descr, "pts/0");
  const std::vector<LogRow> shares = RowsOf(rows, "smbstatus");
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[0].descr, "projects");
  EXPECT_EQ(shares[1].descr, "photos");
  EXPECT_EQ(shares[1].pid, 15507u);
  EXPECT_EQ(shares[1].type, KALO_CONN_CIFS);
  const std::vector<LogRow> clients = RowsOf(rows, "nfsd");
  ASSERT_EQ(clients.size(), 1u);
  // An NFS client has no process of its own on the server, so its pid is 0.
  EXPECT_EQ(clients[0].pid, 0u);
  EXPECT_EQ(clients[0].type, KALO_CONN_NFS);
  EXPECT_EQ(clients[0].from, "192.0.2.10");

  // The next pass holds exactly what the sources hold now.
  WriteUtmp({UtmpRecord(DEAD_PROCESS, sshd->pid(), "", "pts/0", "", 1766409700)});
  WriteReport(SmbStatusReport({{"2", "16001", "carol", "192.0.2.11", "music", kConnectedAt}}));
  AddNfsClient("4", "192.0.2.12");
  const kalotest::RunResult second = Tool({"sync"});
  ASSERT_EQ(second.exit_code, 0) << second.Describe();
  rows = Rows();
  // Dave, carol and two NFS clients: client 3 still has its folder and client 4 is new.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(RowsOf(rows, "")[0].who, "dave");
  // The fake sshd is still running, so it is the DEAD_PROCESS record on pts/0 that ends the login,
  // not a vanished process.
  EXPECT_TRUE(RowsOf(rows, "utmp").empty());
  ASSERT_EQ(RowsOf(rows, "smbstatus").size(), 1u);
  EXPECT_EQ(RowsOf(rows, "smbstatus")[0].who, "carol");
  EXPECT_EQ(RowsOf(rows, "nfsd").size(), 2u);
  // The log was not cleared since the start, so this covers both passes: ended logins and changed
  // shares are normal and not worth a message.
  EXPECT_TRUE(log_->Messages().empty()) << log_->Dump();

  // kalo-connlog's own writers still work beside the sync's rows.
  ASSERT_EQ(Tool({"remove", "--pid", "4242"}).exit_code, 0);
  EXPECT_TRUE(RowsOf(Rows(), "").empty());
  // Carol and the two NFS clients remain, so "remove" took the row of its pid and left the
  // feeders' rows alone.
  EXPECT_EQ(Rows().size(), 3u);
}

// A source that cannot be read says nothing about who is connected, so its last known rows stay,
// while a feeder that can read its source still updates in the same pass.
TEST_F(SyncPassTest, AMalformedSourceIsLoggedAndKeepsItsEarlierRows) {
  std::unique_ptr<kalotest::FakeServer> sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  WriteFirstSources(sshd->pid());
  ASSERT_EQ(Tool({"sync"}).exit_code, 0);
  const std::vector<LogRow> before = Rows();
  ASSERT_EQ(before.size(), 5u);

  // The failing case prints a well-formed report of an idle server, which alone would empty the
  // rows; its exit code 2 is what must keep them.
  static const struct {
    const char* label;
    const char* report;
    const char* exit_code;  // null: 0
    bool forever;
  } cases[] = {
      {"not JSON", "No locked files\n", nullptr, false},
      {"truncated", "{\"sessions\": {}, \"tcons\": {", nullptr, false},
      {"failing", "{\"sessions\": {}, \"tcons\": {}}\n", "2", false},
      {"huge", "{\"sessions\":", nullptr, true},
  };
  for (const auto& c : cases) {
    WriteReport(c.report);
    // Set afresh in each round, or the exit code of the failing case would carry over into the
    // huge one.
    stub_env_ = {{"KALO_STUB_OUTPUT", root_.Path("sources/report.json")}};
    if (c.exit_code != nullptr) stub_env_.push_back({"KALO_STUB_EXIT", c.exit_code});
    if (c.forever) stub_env_.push_back({"KALO_STUB_FOREVER", "1"});
    // The logins' file is cut in the middle of a record at the same time; the NFS clients change.
    ASSERT_TRUE(root_.WriteFile("sources/utmp", std::string(100, 'x'))) << c.label;
    // The label's first letter makes a new folder each round: 9n, 9t, 9f, 9h. Together with client
    // 3 there are two folders after the first round and five after the last, hence the check for
    // more than one row below.
    AddNfsClient(std::string("9") + c.label[0], "192.0.2.50");
    // Without this, messages of an earlier round could satisfy the checks of this one.
    log_->Clear();
    const kalotest::RunResult run = Tool({"sync"});
    // The pass reports failure although the NFS feeder did its work.
    EXPECT_EQ(run.exit_code, 1) << c.label << ": " << run.Describe();
    EXPECT_NE(run.err.find("smbstatus"), std::string::npos) << c.label << ": " << run.err;
    const std::vector<LogRow> after = Rows();
    EXPECT_EQ(RowsOf(after, "smbstatus").size(), 2u) << c.label;
    EXPECT_EQ(RowsOf(after, "utmp").size(), 1u) << c.label;
    EXPECT_EQ(RowsOf(after, "").size(), 1u) << c.label;
    EXPECT_GT(RowsOf(after, "nfsd").size(), 1u) << c.label;
    EXPECT_TRUE(log_->Contains("sync_pass.cc:")) << c.label << ": " << log_->Dump();
    EXPECT_TRUE(log_->Contains("smbstatus: ")) << c.label << ": " << log_->Dump();
    EXPECT_TRUE(log_->Contains("utmp: ")) << c.label << ": " << log_->Dump();
    // Level 3 is syslog's LOG_ERR.
    for (const kalotest::LogMessage& message : log_->Messages()) EXPECT_EQ(message.level, 3) << message.text;
  }
}

// Absent differs from malformed: a machine without the service has no such connections, so the
// earlier rows go, the exit code is 0 and nothing is logged. Of five rows only dave's is left.
TEST_F(SyncPassTest, AbsentSourcesAreEmptiedWithoutComplaint) {
  std::unique_ptr<kalotest::FakeServer> sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  WriteFirstSources(sshd->pid());
  ASSERT_EQ(Tool({"sync"}).exit_code, 0);
  smbstatus_ = root_.Path("sources/no-smbstatus");
  ASSERT_EQ(unlink(root_.Path("sources/utmp").c_str()), 0);
  kalotest::RemoveTree(root_.Path("sources/clients"));
  const kalotest::RunResult run = Tool({"sync"});
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  const std::vector<LogRow> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].who, "dave");
  EXPECT_TRUE(log_->Messages().empty()) << log_->Dump();
}

TEST_F(SyncPassTest, OutsideTextsAreStoredAsData) {
  static const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"SQL", "x'); DROP TABLE connections; --"},
      {"markup", "<script>alert('x')</script>"},
      {"quotes", "\"a\" 'b' `c`"},
      {"control characters", "a\x1b[31m\r\nb\x07"},
      {"invalid UTF-8", "\xff\xfe\xc3\x28"},
  };
  std::unique_ptr<kalotest::FakeServer> sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  for (const auto& c : cases) {
    // A login record has 32 bytes each for user and line, hence the cuts. The longest text here
    // has 31, so nothing is lost and both feeders must store the same user.
    WriteUtmp({UtmpRecord(USER_PROCESS, sshd->pid(), c.text.substr(0, 32), c.text.substr(0, 32), c.text,
                          1766409600)});
    WriteReport(SmbStatusReport({{"1", "15507", c.text, c.text, c.text, kConnectedAt}}));
    const kalotest::RunResult run = Tool({"sync"});
    ASSERT_EQ(run.exit_code, 0) << c.label << ": " << run.Describe();
    const std::vector<LogRow> rows = Rows();
    // One login and one share. The rows of the round before are gone, since each pass replaces
    // them.
    ASSERT_EQ(rows.size(), 2u) << c.label;
    for (const LogRow& row : rows) {
      EXPECT_EQ(row.who, c.text.substr(0, 32)) << c.label << " " << row.source;
      EXPECT_EQ(row.from, c.text) << c.label << " " << row.source;
    }
    // The listing tool still reads the log and writes valid lines.
    const kalotest::RunResult list = Tool({"list"});
    EXPECT_EQ(list.exit_code, 0) << c.label << ": " << list.Describe();
  }
}

TEST_F(SyncPassTest, WithoutSambaOrAnNfsServerOnlyWhatExistsIsReported) {
  // No smbstatus anywhere on PATH and no nfsd client list: only the login and the other writer's row.
  std::unique_ptr<kalotest::FakeServer> sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  WriteUtmp({UtmpRecord(USER_PROCESS, sshd->pid(), "alice", "pts/0", "192.0.2.7", 1766409600)});
  // The added row has type CIFS on purpose of the check below: the SMB feeder must clear by source
  // and not by type, or dave would vanish with the absent Samba.
  ASSERT_EQ(
      Tool({"add", "--pid", "4242", "--type", "CIFS", "--user", "dave", "--from", "192.0.2.99"}).exit_code,
      0);
  // Tool would pass the fixture's settings, which name a smbstatus, so the command is put together
  // here with its own environment.
  std::vector<std::string> argv = {kalotest::ProgramPath("kalo-connlog"), "--root", root_.path(), "sync"};
  kalotest::RunOptions options;
  options.env = log_->Env();
  options.env.push_back({"KALO_UTMP", root_.Path("sources/utmp")});
  options.env.push_back({"KALO_SMBSTATUS", "", true});
  // Neither folder is made by the test, so a search along this PATH finds no smbstatus, even on a
  // machine that has Samba.
  options.env.push_back({"PATH", root_.Path("empty-bin") + ":/nonexistent"});
  options.env.push_back({"KALO_NFSD_CLIENTS", root_.Path("no-nfsd/clients")});
  const kalotest::RunResult run = kalotest::RunProgram(argv, options);
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_TRUE(log_->Messages().empty()) << log_->Dump();
  const std::vector<LogRow> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].source, "");
  EXPECT_EQ(rows[1].source, "utmp");
  EXPECT_EQ(rows[1].pid, static_cast<unsigned>(sshd->pid()));
}

// Exit code 2 keeps a wrong command line apart from 1, which a sync returns when a source was
// refused.
TEST_F(SyncPassTest, UsageErrors) {
  EXPECT_EQ(Tool({"sync", "extra"}).exit_code, 2);
  EXPECT_EQ(Tool({"watch", "extra"}).exit_code, 2);
}

}  // namespace
