// kaloctl end to end: the table it prints on a root the test makes, its JSON against kalo-webapi's
// answer, who may call it, and kicks and disabling that end real fake server processes (in a PID
// namespace of the test's own) and say so.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pid_namespace.h"
#include "termination_fixture.h"

namespace {

using termtest::EndSignal;
using termtest::WasLeftRunning;

// Runs kaloctl as a child process on the fixture's temporary root and checks its tables, JSON,
// messages and exit codes. Connections come either from Log(), which records one under a made-up
// process ID and a fixed time, or from AddConnection() for a fake server the test has started.
// Tests that start servers first enter a PID namespace of their own, then check the signal that
// ended the server and often the audit log or user database as well. Exit code 0 means done, 1
// refused or not wholly done, and 2 a call that cannot be carried out as given.
class KaloctlTest : public termtest::TerminationTest {
 protected:
  // An empty "as" leaves --as out altogether, so kaloctl goes by the uid it runs under; the test
  // of root relies on this.
  kalotest::RunResult Ctl(const std::vector<std::string>& args, const std::string& as = "admin") const {
    std::vector<std::string> argv = {kalotest::ProgramPath("kaloctl"), "--root", root_.path()};
    if (!as.empty()) argv.insert(argv.end(), {"--as", as});
    argv.insert(argv.end(), args.begin(), args.end());
    kalotest::RunOptions options;
    options.env = Env();
    return kalotest::RunProgram(argv, options);
  }
  // Adds a record through kalo-connlog. No process needs to run under the given ID for the
  // connection to be listed, and the fixed time lets a test compare the whole table.
  void Log(unsigned int pid, const std::string& type, const std::string& user, const std::string& from,
           const std::string& descr, const std::string& time) const {
    Tool("kalo-connlog", {"add", "--pid", std::to_string(pid), "--type", type, "--user", user, "--from", from,
                          "--descr", descr, "--time", time});
  }
  // ASSERT needs a function that returns void, so a text that does not parse is reported with
  // EXPECT and the caller still gets a value to go on with.
  static Json::Value Parse(const std::string& text) {
    Json::Value value;
    std::istringstream in(text);
    Json::CharReaderBuilder builder;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << text;
    return value;
  }
};

TEST_F(KaloctlTest, ListAlignsWideAndCombiningTextByItsColumns) {
  Log(4711, "CIFS", "bob", "192.0.2.9", "projects", "2026/01/02 03:04:05");
  // Three wide characters, and e + U+0301 (one column in two code points).
  Log(99, "SSH", "\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA", "2001:db8::1", "cafe\xCC\x81",
      "2026/01/02 03:04:06");
  // A control sequence in the data must reach the terminal as text.
  Log(7, "FTP", "carol", "198.51.100.3", "\x1B[31mred", "2026/01/02 03:04:07");
  // Newest first, with widths counted in terminal columns and not in bytes. The three wide
  // characters take six columns, so three spaces bring them to the nine that "ACCOUNT" and its gap
  // fill; "bob" needs six spaces for the same.
  const kalotest::RunResult run = Ctl({"list"});
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_EQ(run.out,
            " PID  TIME                 ACCOUNT  CLIENT        SERVICE  RESOURCE\n"
            "   7  2026/01/02 03:04:07  carol    198.51.100.3  FTP      \\x1B[31mred\n"
            "  99  2026/01/02 03:04:06  \xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA   2001:db8::1   SSH      "
            "cafe\xCC\x81\n"
            "4711  2026/01/02 03:04:05  bob      192.0.2.9     CIFS     projects\n"
            "\n"
            "3 connections.\n");
  EXPECT_EQ(run.err, "");

  // The filter "o" keeps bob and carol and drops the third connection, which has no "o" in any
  // field. --reverse turns the order to ascending, so bob comes before carol.
  const kalotest::RunResult sorted = Ctl({"list", "--sort", "account", "--reverse", "--filter", "o"});
  ASSERT_EQ(sorted.exit_code, 0) << sorted.Describe();
  EXPECT_EQ(sorted.out,
            " PID  TIME                 ACCOUNT  CLIENT        SERVICE  RESOURCE\n"
            "4711  2026/01/02 03:04:05  bob      192.0.2.9     CIFS     projects\n"
            "   7  2026/01/02 03:04:07  carol    198.51.100.3  FTP      \\x1B[31mred\n"
            "\n"
            "2 connections.\n");
}

// What a person typed comes back in a message as text a terminal cannot take for a command: bytes that
// are no UTF-8, controls and direction marks escaped, other characters as they are.
TEST_F(KaloctlTest, MessagesShowBadBytesControlsAndDirectionMarksEscaped) {
  // An unknown sort key is quoted back in the error, which makes --sort a handy way to get
  // arbitrary bytes into a message.
  static const struct {
    // Some literals are split in two because a hex escape takes every hex digit that follows: in
    // "\x07" "bell" the b would otherwise join the escape. The lone \xC3 is the start of a
    // two-byte character with its second byte missing, so it is escaped; with \xA9 after it, it is
    // a letter and stays.
    const char* typed;
    const char* shown;
  } cases[] = {
      {"a\xFFz", "a\\xFFz"},
      {"\xC3", "\\xC3"},
      {"\xE2\x80\xAE"
       "evil",
       "\\u{202E}evil"},
      {"\x07"
       "bell",
       "\\x07bell"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    const kalotest::RunResult run = Ctl({"list", "--sort", c.typed});
    EXPECT_EQ(run.exit_code, 2) << c.shown;
    // The " (" right after the key makes sure that the shown text ends there and has nothing else
    // behind it.
    EXPECT_NE(run.err.find(std::string("unknown sort key ") + c.shown + " ("), std::string::npos) << run.err;
  }
}

TEST_F(KaloctlTest, AnEmptyListIsTheHeaderAndACount) {
  const kalotest::RunResult run = Ctl({"list"});
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  // With no rows the columns shrink to their headings, so even the PID heading loses its leading
  // space.
  EXPECT_EQ(run.out, "PID  TIME  ACCOUNT  CLIENT  SERVICE  RESOURCE\n\n0 connections.\n");
  // An empty array and not null, so a script can loop over the result without a special case.
  EXPECT_EQ(Parse(Ctl({"list", "--json"}).out), Json::Value(Json::arrayValue));
}

TEST_F(KaloctlTest, JsonIsTheApisItems) {
  Log(4711, "CIFS", "bob", "192.0.2.9", "projects", "2026/01/02 03:04:05");
  // The same process and client a second time with another resource; the "filtered" row below
  // looks for this one.
  Log(4711, "CIFS", "bob", "192.0.2.9", "media", "2026/01/02 03:04:09");
  Log(99, "NFS", "\xC3\xA9mile", "10.0.0.1", "/export", "2026/01/02 03:04:06");
  WriteSessions(termtest::SessionLine(termtest::SessionId("s1"), "carol", "127.0.0.1"));
  // Each row pairs kaloctl's options with the API parameters that must give the same items. --sort
  // client is sort_by=from, and --reverse is ASC because the order without it is descending.
  static const struct {
    const char* label;
    std::vector<std::string> ctl;
    std::vector<std::string> api;
    std::string user;
  } cases[] = {
      {"all", {"list", "--json"}, {}, "admin"},
      {"by client, oldest first",
       {"list", "--json", "--sort", "client", "--reverse"},
       {"sort_by=from", "sort_direction=ASC"},
       "admin"},
      {"filtered", {"list", "--json", "--filter", "media"}, {"filter=media"}, "admin"},
  };
  for (const auto& c : cases) {
    const kalotest::RunResult run = Ctl(c.ctl);
    ASSERT_EQ(run.exit_code, 0) << c.label << ": " << run.Describe();
    const termtest::Answer answer = Call("list", c.api, c.user);
    ASSERT_TRUE(answer.success()) << c.label;
    // Parsed values are compared, so spacing and line breaks may differ between the two programs,
    // but not the items or their order.
    EXPECT_EQ(Parse(run.out), answer.envelope["data"]["items"]) << c.label;
  }
  EXPECT_EQ(Parse(Ctl({"list", "--json"}).out).size(), 3u);
  // --user is "list_by_user" as that user calls it.
  const kalotest::RunResult own = Ctl({"list", "--json", "--user", "carol"});
  const termtest::Answer carol = Call("list_by_user", {}, "carol");
  ASSERT_TRUE(carol.success());
  EXPECT_EQ(Parse(own.out), carol.envelope["data"]["items"]);
  // No logged record belongs to carol, so her one item is the web session written above.
  EXPECT_EQ(Parse(own.out).size(), 1u);
}

// Code 1 is for a known user who may not do what they ask, code 2 for a caller who does not exist
// or a command line that makes no sense.
TEST_F(KaloctlTest, OnlyAdministratorsActAndOthersListThemselves) {
  Log(4711, "CIFS", "bob", "192.0.2.9", "projects", "2026/01/02 03:04:05");
  Log(99, "SSH", "carol", "192.0.2.8", "", "2026/01/02 03:04:06");
  static const struct {
    const char* label;
    std::vector<std::string> args;
    std::string as;
    int exit_code;
    // The exact standard error, or null where the start of the message is enough.
    const char* err;
  } cases[] = {
      {"a user lists themselves", {"list", "--user", "bob"}, "bob", 0, ""},
      {"a user lists all",
       {"list"},
       "bob",
       1,
       "kaloctl: bob is not an administrator; only \"kaloctl list --user bob\" is open to them\n"},
      {"a user lists another", {"list", "--user", "carol"}, "bob", 1, nullptr},
      {"a user kicks", {"kick", "4711"}, "bob", 1, nullptr},
      {"a user disables", {"disable", "carol"}, "bob", 1, nullptr},
      {"no such caller", {"list"}, "nobody", 2, nullptr},
      {"filter with --user", {"list", "--user", "bob", "--filter", "x"}, "admin", 2, nullptr},
      {"unknown sort key", {"list", "--sort", "size"}, "admin", 2, nullptr},
      {"bad process ID", {"kick", "12x"}, "admin", 2, nullptr},
  };
  for (const auto& c : cases) {
    const kalotest::RunResult run = Ctl(c.args, c.as);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.label << ": " << run.Describe();
    if (c.err != nullptr) {
      EXPECT_EQ(run.err, c.err) << c.label;
    }
    // A refusal prints nothing on standard output, so a script cannot take part of a list for an
    // answer.
    if (c.exit_code != 0) {
      EXPECT_EQ(run.out, "") << c.label;
      // rfind with position 0 tests for a prefix: the message must begin with the program's name.
      EXPECT_EQ(run.err.rfind("kaloctl: ", 0), 0u) << c.label;
    }
  }
  // Two connections are logged but one is bob's; the count also shows the singular form.
  EXPECT_NE(Ctl({"list", "--user", "bob"}, "bob").out.find("\n1 connection.\n"), std::string::npos);
}

// One call with three outcomes: a process that is ended, one that is listed but stays, and one
// that is not listed at all.
TEST_F(KaloctlTest, KickEndsTheListedProcessesAndSaysWhatIsStillThere) {
  KALO_RUN_IN_OWN_PID_NAMESPACE();
  std::unique_ptr<kalotest::FakeServer> smbd = StartServer("smbd");
  std::unique_ptr<kalotest::FakeServer> worker = StartServer("worker");
  ASSERT_NE(smbd, nullptr);
  ASSERT_NE(worker, nullptr);
  const std::string smbd_pid = std::to_string(smbd->pid()), worker_pid = std::to_string(worker->pid());
  AddConnection(smbd->pid(), "CIFS", "bob", "192.0.2.9");
  // A CIFS connection whose process is no smbd: the module leaves it alone.
  AddConnection(worker->pid(), "CIFS", "carol", "192.0.2.8");

  // The exit code is 1 although smbd was ended, because the other two IDs were not. What happened
  // goes to standard output, and the unlisted ID to standard error.
  const kalotest::RunResult run = Ctl({"kick", smbd_pid, worker_pid, "999999"});
  EXPECT_EQ(run.exit_code, 1) << run.Describe();
  EXPECT_EQ(run.out, "Ended: process " + smbd_pid + " (CIFS, bob from 192.0.2.9).\nStill there: process " +
                         worker_pid + " (CIFS, carol from 192.0.2.8).\n");
  EXPECT_EQ(run.err, "kaloctl: no connection of process 999999 is listed\n");
  EXPECT_EQ(EndSignal(*smbd, 30), SIGTERM);
  EXPECT_TRUE(WasLeftRunning(*worker));
  // The ended connection must leave the list too, not just its process.
  EXPECT_EQ(Ctl({"list"}).out.find(" bob "), std::string::npos);

  // One audit line: the --as administrator acted through kaloctl and the module ended one process.
  std::ifstream audit(root_.path() + "/var/audit.log");
  std::string line;
  int kicks = 0;
  while (std::getline(audit, line)) {
    const Json::Value entry = Parse(line);
    // Entries made through other programs may share the log and are not counted.
    if (entry["through"] != "kaloctl") continue;
    ++kicks;
    EXPECT_EQ(entry["caller"], "admin") << line;
    EXPECT_EQ(entry["method"], "kick_connection") << line;
    EXPECT_EQ(entry["code"], 0) << line;
    EXPECT_EQ(entry["ended"], 1) << line;
    // Two and not three: process 999999 was sorted out before the module was called. "ended" is 1
    // because the worker was left running.
    EXPECT_EQ(entry["asked"]["service_conn"].size(), 2u) << line;
  }
  // Both listed processes went to the module in a single call, which leaves a single audit line.
  EXPECT_EQ(kicks, 1);
}

TEST_F(KaloctlTest, KickWebEndsTheWebSessionsOfAUserFromAnAddress) {
  const std::string kept = termtest::SessionId("kept"), ended = termtest::SessionId("ended");
  // Two sessions of the same user that differ in their address, so a kick that went by the name
  // alone would end both.
  WriteSessions(termtest::SessionLine(ended, "bob", "192.0.2.7") +
                termtest::SessionLine(kept, "bob", "192.0.2.6"));
  const kalotest::RunResult run = Ctl({"kick", "--web", "bob@192.0.2.7"});
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_EQ(run.out, "Ended: 1 web session(s) of bob from 192.0.2.7.\n");
  // A session's access time goes with it, so its absence shows the end of one session and its
  // presence that the other was spared.
  EXPECT_FALSE(AccessTimeExists(ended));
  EXPECT_TRUE(AccessTimeExists(kept));
  // Repeating the kick finds nothing to end, which is reported as an error and not as a success
  // with a count of 0.
  const kalotest::RunResult again = Ctl({"kick", "--web", "bob@192.0.2.7"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "kaloctl: no web session of bob from 192.0.2.7 is listed\n");
}

TEST_F(KaloctlTest, DisableEndsTheUsersConnectionsAndEnableLetsThemIn) {
  KALO_RUN_IN_OWN_PID_NAMESPACE();
  std::unique_ptr<kalotest::FakeServer> sshd = StartServer("sshd");
  ASSERT_NE(sshd, nullptr);
  AddConnection(sshd->pid(), "SSH", "bob", "192.0.2.9");
  // One command does two things: it marks the user as disabled and ends the connections they
  // already have.
  const kalotest::RunResult disabled = Ctl({"disable", "bob"});
  EXPECT_EQ(disabled.exit_code, 0) << disabled.Describe();
  EXPECT_EQ(disabled.out, "Disabled bob; ended 1 connection(s).\n");
  EXPECT_EQ(EndSignal(*sshd, 30), SIGTERM);
  // Names are checked before anything is changed. In "disable carol zed" carol exists, yet she
  // must stay enabled because zed does not.
  static const struct {
    const char* label;
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  } refusals[] = {
      {"oneself", {"disable", "admin"}, 1, "kaloctl: you cannot disable yourself (admin)\n"},
      {"unknown user", {"disable", "carol", "zed"}, 1, "kaloctl: unknown user zed; nothing was changed\n"},
      {"unknown user to enable",
       {"enable", "bob", "zed"},
       1,
       "kaloctl: unknown user zed; nothing was changed\n"},
  };
  for (const auto& c : refusals) {
    const kalotest::RunResult run = Ctl(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.label << ": " << run.Describe();
    EXPECT_EQ(run.err, c.err) << c.label;
  }
  // Reads the account back with kalo-user, so the check rests on what the database holds and not
  // on kaloctl's own report.
  auto show = [this](const std::string& name) {
    kalotest::RunOptions options;
    options.env = Env();
    return kalotest::RunProgram({kalotest::ProgramPath("kalo-user"), "--root", root_.path(), "show", name},
                                options)
        .out;
  };
  // Still disabled after the refused "enable bob zed"; the line for carol shows the same for the
  // refused disabling.
  EXPECT_EQ(show("bob"), "{\"name\":\"bob\",\"admin\":false,\"disabled\":true}\n");
  EXPECT_EQ(show("carol"), "{\"name\":\"carol\",\"admin\":false,\"disabled\":false}\n");
  const kalotest::RunResult enabled = Ctl({"enable", "bob"});
  EXPECT_EQ(enabled.exit_code, 0) << enabled.Describe();
  EXPECT_EQ(enabled.out, "Enabled bob.\n");
  EXPECT_EQ(show("bob"), "{\"name\":\"bob\",\"admin\":false,\"disabled\":false}\n");
}

// root needs no account in the database: without --as it is an administrator by its uid, audited as
// root, here on a root with no user database at all and then one without an administrator, and
// before any web login (no session file).
TEST_F(KaloctlTest, RootActsWithoutAsOnADatabaseWithoutAdministrator) {
  // The test is about acting as root by uid, so it can run under no other account.
  if (getuid() != 0 || geteuid() != 0) GTEST_SKIP() << "needs uid 0";
  KALO_RUN_IN_OWN_PID_NAMESPACE();
  // Each unlink must succeed, which also proves that the file was there and is now gone.
  ASSERT_EQ(unlink(root_.Path("etc/users.db").c_str()), 0);
  ASSERT_EQ(unlink(SessionFile().c_str()), 0);
  std::unique_ptr<kalotest::FakeServer> smbd = StartServer("smbd");
  ASSERT_NE(smbd, nullptr);
  const std::string pid = std::to_string(smbd->pid());
  AddConnection(smbd->pid(), "CIFS", "bob", "192.0.2.9");

  // The empty second argument drops --as; with no database left, the uid is all that can make the
  // caller an administrator.
  const kalotest::RunResult kick = Ctl({"kick", pid}, "");
  EXPECT_EQ(kick.exit_code, 0) << kick.Describe();
  EXPECT_EQ(kick.out, "Ended: process " + pid + " (CIFS, bob from 192.0.2.9).\n");
  EXPECT_EQ(kick.err, "");
  EXPECT_EQ(EndSignal(*smbd, 30), SIGTERM);
  const kalotest::RunResult list = Ctl({"list"}, "");
  EXPECT_EQ(list.exit_code, 0) << list.Describe();
  EXPECT_NE(list.out.find("\n0 connections.\n"), std::string::npos) << list.out;

  // The database exists again from here on, but neither of its users is an administrator.
  Tool("kalo-user", {"add", "bob"});
  Tool("kalo-user", {"add", "carol"});
  const kalotest::RunResult disabled = Ctl({"disable", "bob"}, "");
  EXPECT_EQ(disabled.exit_code, 0) << disabled.Describe();
  // 0 connections, because the kick above has already ended bob's only one.
  EXPECT_EQ(disabled.out, "Disabled bob; ended 0 connection(s).\n");
  const kalotest::RunResult enabled = Ctl({"enable", "bob"}, "");
  EXPECT_EQ(enabled.exit_code, 0) << enabled.Describe();
  // --as still names the database's user, also for root.
  EXPECT_EQ(Ctl({"list"}, "bob").exit_code, 1);

  std::ifstream audit(root_.path() + "/var/audit.log");
  std::vector<std::string> methods;
  for (std::string line; std::getline(audit, line);) {
    const Json::Value entry = Parse(line);
    if (entry["through"] != "kaloctl") continue;
    methods.push_back(entry["method"].asString());
    EXPECT_EQ(entry["caller"], "root") << line;
    EXPECT_EQ(entry["client"], "local") << line;
    EXPECT_EQ(entry["code"], 0) << line;
    // Checked for the kick alone, since the disabling had no connection left to end.
    if (entry["method"] == "kick_connection") {
      EXPECT_EQ(entry["ended"], 1) << line;
    }
  }
  // The order of the calls, and a full list: neither root's own listing nor the one refused to bob
  // leaves an entry. Disabling is audited as "disable_user" but enabling as plain "enable".
  EXPECT_EQ(methods, (std::vector<std::string>{"kick_connection", "disable_user", "enable"}));
}

}  // namespace

namespace {

TEST_F(KaloctlTest, HistoryShowsHowEachConnectionEndedAndEachUserTheirOwn) {
  KALO_RUN_IN_OWN_PID_NAMESPACE();
  std::unique_ptr<kalotest::FakeServer> smbd = StartServer("smbd");
  ASSERT_NE(smbd, nullptr);
  AddConnection(smbd->pid(), "CIFS", "bob", "192.0.2.9");
  Log(4711, "SSH", "carol", "192.0.2.8", "pts/1", "2026/01/02 03:04:06");
  // Closes carol's connection in the ordinary way, by taking its record out, so the history has
  // one "closed" entry beside the kicked one.
  Tool("kalo-connlog", {"remove", "--pid", "4711"});
  ASSERT_EQ(Ctl({"kick", std::to_string(smbd->pid())}).exit_code, 0);
  // Waits until the server has really ended before the history is read.
  EXPECT_EQ(EndSignal(*smbd, 30), SIGTERM);

  const kalotest::RunResult all = Ctl({"history", "--json"});
  ASSERT_EQ(all.exit_code, 0) << all.Describe();
  const Json::Value items = Parse(all.out);
  ASSERT_EQ(items.size(), 2u) << all.out;
  // The kick came after the removal and its entry comes first.
  EXPECT_EQ(items[0]["who"], "bob");
  EXPECT_EQ(items[0]["how"], "kicked");
  EXPECT_EQ(items[0]["by"], "admin");
  EXPECT_EQ(items[1]["who"], "carol");
  EXPECT_EQ(items[1]["how"], "closed");
  EXPECT_EQ(items[1]["descr"], "pts/1");
  const kalotest::RunResult table = Ctl({"history", "--type", "SSH"});
  ASSERT_EQ(table.exit_code, 0) << table.Describe();
  EXPECT_NE(table.out.find("  carol    192.0.2.8  SSH      pts/1     closed\n"), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("\n1 ended connection.\n"), std::string::npos) << table.out;
  // When the limit cuts the list short, the count line names the total as well; without a cut it
  // has no "of".
  EXPECT_NE(Ctl({"history", "--limit", "1"}).out.find("\n1 ended connection of 2.\n"), std::string::npos);

  static const struct {
    const char* label;
    std::vector<std::string> args;
    std::string as;
    int exit_code;
    // A text the output must contain, or null for a call that must be refused with nothing on
    // standard output.
    const char* shows;
  } cases[] = {
      {"a user sees their own", {"history"}, "bob", 0, "kicked by admin"},
      {"a user names themselves", {"history", "--user", "bob"}, "bob", 0, "kicked by admin"},
      {"a user names another", {"history", "--user", "carol"}, "bob", 1, nullptr},
      {"an administrator names one", {"history", "--user", "carol"}, "admin", 0, "closed"},
      {"unknown type", {"history", "--type", "GOPHER"}, "admin", 2, nullptr},
      {"bad time", {"history", "--since", "yesterday"}, "admin", 2, nullptr},
      {"zero limit", {"history", "--limit", "0"}, "admin", 2, nullptr},
      {"search not UTF-8", {"history", "--filter", "\xff"}, "admin", 2, nullptr},
  };
  for (const auto& c : cases) {
    // A user's plain "history" is narrowed to their own entries, whereas their plain "list" is
    // refused. Naming another user is refused with 1, and a bad type, time, limit or search text
    // with 2.
    const kalotest::RunResult run = Ctl(c.args, c.as);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.label << ": " << run.Describe();
    if (c.shows != nullptr) {
      EXPECT_NE(run.out.find(c.shows), std::string::npos) << c.label << ": " << run.out;
      // Two connections have ended in all, so a count of one proves that the other user's entry
      // was left out and not merely further down.
      EXPECT_NE(run.out.find("\n1 ended connection.\n"), std::string::npos) << c.label << ": " << run.out;
    } else {
      EXPECT_EQ(run.out, "") << c.label;
    }
  }
}

}  // namespace
