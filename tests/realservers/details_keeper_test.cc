// The details file the pass keeps: each source's section replaced when it was read and kept when it
// was malformed, the command lines of the processes below each terminal session, the NFS clients'
// last lease renewal, and kalo-connlog sync writing it whole on a root.
#include "details_keeper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <sys/stat.h>
#include <time.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kalo/kalo_sys.h"
#include "nfs_details.h"
#include "nfs_feed.h"
#include "sync_fixture.h"

namespace {

using kalosync::FeederRun;
using kalosync::FeedResult;
using kalosync::PassResult;

using Process = synctest::FakeProcess;
using Table = synctest::FakeProcessMap;

// Stands for a source that was read: FeedResult's default state counts as such, unlike the results
// of Malformed() and Absent().
FeedResult Read(std::vector<kalosync::ConnRow> rows, Json::Value details = Json::Value()) {
  FeedResult result;
  result.rows = std::move(rows);
  result.details = std::move(details);
  return result;
}

// Only the pid and the type are set, as the sessions are picked by type and their processes found
// by pid; the other fields keep their defaults.
kalosync::ConnRow Row(unsigned int pid, int type) {
  kalosync::ConnRow row;
  row.pid = pid;
  row.type = type;
  return row;
}

// A text that does not parse fails the test through EXPECT, since ASSERT cannot be used in a
// function that returns a value; the caller then goes on with whatever was parsed.
Json::Value Parsed(const std::string& text) {
  Json::Value value;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << text;
  return value;
}

TEST(DetailsKeeperTest, ASectionIsReplacedWhenItsSourceWasReadAndKeptWhenItWasMalformed) {
  // The old sections hold other keys than the new ones (15507 against 16001), so each check can
  // tell which pass a section came from.
  const Json::Value previous = Parsed(
      R"({"written": 1, "smb": {"15507": {"files": []}}, "nfs": {"192.0.2.7": {"versions": ["NFSv4.1"]}},
                 "terminals": {"99": {"processes": []}}})");
  Json::Value smb(Json::objectValue);
  smb["16001"]["files"] = Json::Value(Json::arrayValue);
  static const struct {
    const char* label;
    bool smb_malformed;
    bool nfs_malformed;
    const char* smb_pid;  // the pid the smb section holds after the pass
    bool nfs_kept;
  } cases[] = {
      {"both read", false, false, "16001", false},
      {"smb malformed", true, false, "15507", false},
      {"nfs malformed", false, true, "16001", true},
  };
  // No process runs and no terminal source is in the pass, so session 99 can only come from the
  // previous details.
  const Table table({});
  for (const auto& c : cases) {
    PassResult pass;
    pass.runs.push_back({kalosync::kSmbFeeder, c.smb_malformed ? kalosync::Malformed("cut")
                                                               : Read({Row(16001, KALO_CONN_CIFS)}, smb)});
    pass.runs.push_back(
        {kalosync::kNfsFeeder, c.nfs_malformed ? kalosync::Malformed("cut") : kalosync::Absent()});
    const Json::Value details = kalosync::DetailsOfPass(pass, table, previous, 1000);
    // Comparing the whole list of names shows that the section is replaced, not merged: 15507 and
    // 16001 must not appear together.
    EXPECT_EQ(details["smb"].getMemberNames(), std::vector<std::string>{c.smb_pid}) << c.label;
    EXPECT_EQ(details["nfs"].isMember("192.0.2.7"), c.nfs_kept) << c.label;
    EXPECT_TRUE(details["terminals"].isMember("99")) << c.label << ": no terminal source was read";
    EXPECT_EQ(details["written"].asInt64(), 1000) << c.label;
  }
}

TEST(DetailsKeeperTest, ATerminalSessionHasTheCommandLinesOfTheProcessesBelowIt) {
  // 50 is the session's sshd; 51 its shell, 52 and 53 what runs in it; 60 belongs to no session.
  const Table table({{50, {"p", 1, "sshd: alice@pts/0", ""}},
                     {51, {"p", 50, "-bash", ""}},
                     {52, {"p", 51, "vim notes\x1b[2J.txt", ""}},
                     {53, {"p", 52, "sh -c make", ""}},
                     {60, {"p", 1, "cron", ""}},
                     {70, {"p", 1, "sshd: bob", ""}}});
  PassResult pass;
  // Two feeders supply terminal sessions here, and the sessions of both must end up in the one
  // "terminals" section.
  pass.runs.push_back({kalosync::kLoginsFeeder, Read({Row(50, KALO_CONN_SSH)})});
  // The row's type decides, not the feeder: 70 is SFTP and gets an entry, though an empty one,
  // while 60 is CIFS and gets none.
  pass.runs.push_back({kalosync::kPamFeeder, Read({Row(70, KALO_CONN_SFTP), Row(60, KALO_CONN_CIFS)})});
  const Json::Value details = kalosync::DetailsOfPass(pass, table, Json::Value(), 1000);
  const Json::Value& alice = details["terminals"]["50"]["processes"];
  // The parents run 53, 52, 51, 50, so all three are found below the session, grandchildren
  // included; 50 itself is not listed. The size is asserted first because the loop reads three
  // entries.
  ASSERT_EQ(alice.size(), 3u) << details;
  static const struct {
    int pid;
    const char* command;
  } expected[] = {{51, "-bash"}, {52, "vim notes\\x1b[2J.txt"}, {53, "sh -c make"}};
  // The escape byte in 52's command is stored as the four characters \x1b, so showing the text
  // cannot send a control sequence to a terminal.
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    EXPECT_EQ(alice[i]["pid"].asInt(), expected[i].pid) << i;
    EXPECT_EQ(alice[i]["command"].asString(), expected[i].command) << i;
  }
  EXPECT_EQ(details["terminals"]["70"]["processes"].size(), 0u) << "an SFTP session's own server only";
  EXPECT_FALSE(details["terminals"].isMember("60")) << "no terminal session";
}

TEST(DetailsKeeperTest, ASessionKeepsABoundedNumberOfProcesses) {
  // Both limits are passed at once: five children too many, each with a command of 6 bytes plus
  // twice the allowed length.
  std::map<pid_t, Process> processes = {{50, {"p", 1, "sshd", ""}}};
  for (pid_t pid = 100; pid < 100 + static_cast<pid_t>(kalosync::kMaxSessionProcesses) + 5; ++pid) {
    processes[pid] = {"p", 50, "sleep " + std::string(kalosync::kMaxCommandBytes * 2, 'x'), ""};
  }
  PassResult pass;
  pass.runs.push_back({kalosync::kLoginsFeeder, Read({Row(50, KALO_CONN_SSH)})});
  const Json::Value details = kalosync::DetailsOfPass(pass, Table(processes), Json::Value(), 1000);
  const Json::Value& list = details["terminals"]["50"]["processes"];
  // The count must be exactly the limit, so the surplus five are dropped and the session keeps the
  // rest; a command may be cut to the limit or below it.
  EXPECT_EQ(list.size(), kalosync::kMaxSessionProcesses);
  for (const Json::Value& process : list) {
    EXPECT_LE(process["command"].asString().size(), kalosync::kMaxCommandBytes);
  }
}

TEST(DetailsKeeperTest, AnNfsClientsRenewalIsReadWhereTheKernelWritesIt) {
  static const struct {
    const char* label;
    const char* line;
    // The clock less the seconds since the renewal: 1000 - 12 = 988. A missing or unusable number
    // gives 0, which stands for unknown.
    time_t last_call;  // at a clock of 1000
  } cases[] = {
      {"renewed 12 s ago", "seconds from last renew: 12\n", 988},
      {"an older kernel", "", 0},
      {"not a number", "seconds from last renew: soon\n", 0},
      {"negative", "seconds from last renew: -5\n", 0},
  };
  for (const auto& c : cases) {
    kalosync::ConnRow row;
    bool live = false;
    std::string error;
    kalosync::NfsClientDetails details;
    // A value no case expects, so a result of 0 shows that the parser reset the field and did not
    // just leave it alone.
    details.last_call = 77;
    // An unusable renewal line does not fail the parse: the client is still accepted, only without
    // its time.
    ASSERT_TRUE(kalosync::ParseNfsClientInfo(
        std::string("address: \"192.0.2.7:870\"\nstatus: confirmed\nminor version: 2\n") + c.line, &row,
        &live, &error, &details, 1000))
        << c.label;
    EXPECT_EQ(details.last_call, c.last_call) << c.label;
    const Json::Value kept = kalosync::NfsDetailsJson({details});
    // The key is the address without its port 870, and minor version 2 becomes "NFSv4.2".
    EXPECT_EQ(kept["192.0.2.7"]["versions"][0].asString(), "NFSv4.2") << c.label;
    // An unknown time leaves the member out, so a reader does not take 0 for a date in 1970.
    EXPECT_EQ(kept["192.0.2.7"].isMember("last_activity"), c.last_call != 0) << c.label;
  }
}

// The tests on this fixture run the tool or RefreshDetails over files under root_, where those
// above pass made-up rows straight to the functions.
class DetailsSyncTest : public synctest::SyncTest {};

TEST_F(DetailsSyncTest, SyncWritesTheDetailsOfItsSourcesWhole) {
  std::string report = synctest::SmbStatusReport(
      {{"1", "15507", "bob", "192.0.2.9", "projects", "2026-12-22T16:05:48+00:00"}});
  // The helper's report has no open files, so this text is swapped for one file opened by pid
  // 15507. Should the helper's wording change, find() gives npos and replace() throws.
  const std::string empty = "\"open_files\": {}";
  report.replace(report.find(empty), empty.size(),
                 "\"open_files\": {\"/srv/p/a.txt\": {\"service_path\": \"/srv/p\", \"filename\": \"a.txt\", "
                 "\"opens\": {\"15507/1\": {\"server_id\": {\"pid\": \"15507\"}, \"sharemode\": {\"text\": "
                 "\"RW\"}, \"opened_at\": \"2026-12-22T16:06:00+00:00\"}}}}");
  WriteReport(report);
  ASSERT_TRUE(root_.MakeFolder("sources/clients/3"));
  ASSERT_TRUE(root_.WriteFile("sources/clients/3/info",
                              "address: \"192.0.2.10:870\"\nstatus: confirmed\nminor version: 2\n"
                              "seconds from last renew: 30\n"));
  // The tool reads its clock somewhere between this moment and the checks, so with a renewal 30 s
  // ago the stored time must lie between before - 30 and the later time - 30.
  const time_t before = time(nullptr);
  const kalotest::RunResult run = Tool({"sync"});
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  const Json::Value details = Parsed(root_.ReadFile("var/conn-details.json"));
  const Json::Value& files = details["smb"]["15507"]["files"];
  ASSERT_EQ(files.size(), 1u) << details;
  EXPECT_EQ(files[0]["name"].asString(), "a.txt");
  EXPECT_EQ(files[0]["sharemode"].asString(), "RW");
  const Json::Value& client = details["nfs"]["192.0.2.10"];
  EXPECT_EQ(client["versions"], Parsed(R"(["NFSv4.2"])")) << details;
  EXPECT_GE(client["last_activity"].asInt64(), before - 30);
  EXPECT_LE(client["last_activity"].asInt64(), time(nullptr) - 30);
  struct stat st;
  ASSERT_EQ(stat(root_.Path("var/conn-details.json").c_str(), &st), 0);
  // The details name users' files and clients, so only the owner may read the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A report that cannot be trusted leaves the SMB details as they were; the NFS client that was never
  // confirmed is gone (a courtesy client stays listed, marked idle).
  WriteReport("{\"sessions\": ");
  ASSERT_TRUE(
      root_.WriteFile("sources/clients/3/info", "address: \"192.0.2.10:870\"\nstatus: unconfirmed\n"));
  // The malformed SMB report makes the run fail with 1, yet the pass still writes the file: the
  // NFS section below has changed.
  EXPECT_EQ(Tool({"sync"}).exit_code, 1);
  const Json::Value after = Parsed(root_.ReadFile("var/conn-details.json"));
  EXPECT_EQ(after["smb"], details["smb"]);
  EXPECT_FALSE(after["nfs"].isMember("192.0.2.10")) << after;
}

// As root, the feeder reads the web sessions' access times that the web server may not, and keeps them
// by login counter, never by id; the watcher's refresh rewrites them alone when one has changed.
TEST_F(DetailsSyncTest, TheWebSessionsLastAccessIsKeptByLoginCounter) {
  // The id is both the key in the sessions file and the name of the access file; seq 7 is the
  // counter that replaces it in the details.
  const std::string id = std::string(40, 'A');
  ASSERT_TRUE(root_.MakeFolder("run/sessions.access.time"));
  ASSERT_TRUE(root_.WriteFile(
      "run/sessions",
      "\"" + id +
          "\":{\"user\":\"carol\",\"client\":\"192.0.2.5\",\"login_time\":1766409600,\"seq\":7,"
          "\"agent\":\"Firefox on Linux\"}\n",
      0600));
  ASSERT_TRUE(root_.WriteFile("run/sessions.access.time/" + id, "token", 0600));
  const std::string access = root_.Path("run/sessions.access.time/" + id);
  // Sets the access and the modification time alike, to whole seconds, so the expected value is
  // exact and does not depend on when the file was made.
  auto age = [&access](time_t at) {
    struct timespec times[2] = {{at, 0}, {at, 0}};
    return utimensat(AT_FDCWD, access.c_str(), times, 0) == 0;
  };
  // A refresh only updates a details file that exists; it reports false and leaves the first
  // writing to a pass.
  EXPECT_FALSE(kalosync::RefreshDetails(root_.path(), nullptr)) << "no file before the first pass";
  ASSERT_TRUE(age(1797955000));
  const kalotest::RunResult run = Tool({"sync"});
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  const std::string first = root_.ReadFile("var/conn-details.json");
  EXPECT_EQ(Parsed(first)["web"], Parsed(R"({"7": 1797955000})"));
  EXPECT_EQ(first.find(id), std::string::npos) << "no session id in the file";

  // Nothing has changed since the pass, so the refresh succeeds and the text stays the same byte
  // for byte.
  ASSERT_TRUE(kalosync::RefreshDetails(root_.path(), nullptr));
  EXPECT_EQ(root_.ReadFile("var/conn-details.json"), first) << "unchanged, not rewritten";
  // 100 seconds later than before, which is the one difference the next refresh should carry into
  // the file.
  ASSERT_TRUE(age(1797955100));
  ASSERT_TRUE(kalosync::RefreshDetails(root_.path(), nullptr));
  const Json::Value after = Parsed(root_.ReadFile("var/conn-details.json"));
  EXPECT_EQ(after["web"], Parsed(R"({"7": 1797955100})"));
  // Both are copies, so "web" can be taken out and all the rest compared. That includes "written",
  // which keeps the time of the pass and not of the refresh.
  Json::Value rest = after;
  Json::Value before = Parsed(first);
  rest.removeMember("web");
  before.removeMember("web");
  EXPECT_EQ(rest, before) << "the rest as the pass wrote it";
}

// Between passes the watcher reads the processes of the terminal sessions the last pass stored again.
TEST_F(DetailsSyncTest, TheTerminalSessionsProcessesAreReadAgainBetweenPasses) {
  // The pass comes first because a refresh needs its file to work on.
  ASSERT_EQ(Tool({"sync"}).exit_code, 0);
  const Json::Value first = Parsed(root_.ReadFile("var/conn-details.json"));
  const Table table(
      {{50, {"p", 1, "sshd: carol@pts/9", ""}}, {51, {"p", 50, "-bash", ""}}, {52, {"p", 51, "top", ""}}});
  // With a null table the SSH row alone changes nothing: there is no process list to read the
  // session's commands from.
  ASSERT_TRUE(kalosync::RefreshDetails(root_.path(), nullptr, {Row(50, KALO_CONN_SSH)}));
  EXPECT_EQ(Parsed(root_.ReadFile("var/conn-details.json")), first) << "without the processes, only web";
  // The same row with a table adds session 50, though the pass had not stored it: the sessions
  // come from the rows given here.
  ASSERT_TRUE(kalosync::RefreshDetails(root_.path(), &table, {Row(50, KALO_CONN_SSH)}));
  const Json::Value after = Parsed(root_.ReadFile("var/conn-details.json"));
  const Json::Value& processes = after["terminals"]["50"]["processes"];
  // 51 is a child of 50 and 52 a child of 51, which makes two; the session's own sshd is left out,
  // as in a pass.
  ASSERT_EQ(processes.size(), 2u) << after;
  EXPECT_EQ(processes[0]["command"].asString(), "-bash");
  EXPECT_EQ(processes[1]["command"].asString(), "top");
  EXPECT_EQ(after["smb"], first["smb"]);
}

}  // namespace
