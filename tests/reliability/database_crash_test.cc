// Crash safety of the two databases through the real programs. Every writer (kalo-connlog add, remove,
// import and prune, kalo-user add, enable and disable, and "disable_user" through
// kalo-webapi) is killed with SIGKILL at random moments, hundreds of times, and after every kill a login
// through entry.cgi and a "list" through kalo-webapi must work at once: a killed writer's hot journal is
// rolled back by the next reader, and a log killed while it was being created is no log or a whole one.
// A deterministic case plants a hot journal whose changes already reached the file and checks that
// each kind of reader gets the data from before the transaction. (A login writes no database.)
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cgi_runner.h"
#include "crash_traces.h"
#include "database_plant.h"
#include "database_root.h"
#include "kalo_test_support.h"
#include "pid_namespace.h"
#include "webapi_runner.h"

namespace {

using kalorel::DbPassword;
using kalorel::FileSize;
using kalorel::NowUs;
using kalorel::PauseUs;

constexpr char kUsersDb[] = "etc/users.db";
constexpr char kConnlogDb[] = "var/connlog.db";

int ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

kalotest::RunResult Tool(const kalotest::TempRoot& root, const char* program,
                         const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kalotest::ProgramPath(program), "--root", root.path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return kalotest::RunProgram(argv);
}

// The readers that every round must get through: a login through entry.cgi and a "list".
bool ReadersWork(const kalotest::TempRoot& root, std::string* detail) {
  kalorel::CgiLogin login;
  kalorel::CgiReply reply;
  if (!kalorel::CgiLoginAs(root.path(), "admin", DbPassword("admin"), "192.0.2.50", &login, &reply)) {
    *detail = "login: " + reply.Describe();
    return false;
  }
  const kalorel::WebapiReply list = kalorel::RunWebapi(root.path(), "admin", "list");
  if (list.code() != 0) {
    *detail = "list: " + list.Describe();
    return false;
  }
  return true;
}

// The users as disable_user names them: all the bulk ones and bob, plus extra.
std::string UsersParam(const std::string& extra) {
  std::string users = "users=[";
  for (int i = 0; i < kalorel::kUserRows; ++i) {
    char name[16];
    snprintf(name, sizeof(name), "\"u%03d\",", i);
    users += name;
  }
  return users + "\"bob\"" + extra + "]";
}

struct DatabaseWriter {
  const char* label;
  const char* program;            // kalo-connlog, kalo-user or kalo-webapi (as admin)
  std::vector<std::string> args;  // after --root; for kalo-webapi the method and its parameters
  const char* db;                 // the database it writes
  bool password = false;          // reads a password on its standard input
  bool new_log = false;           // starts without a connection log, so its creation is killed
};

DatabaseWriter Make(const char* label, const char* program, std::vector<std::string> args, const char* db) {
  DatabaseWriter writer;
  writer.label = label;
  writer.program = program;
  writer.args = std::move(args);
  writer.db = db;
  return writer;
}

// "@new" in the arguments stands for a user name that no round used before.
std::vector<DatabaseWriter> Writers(const std::string& import_file) {
  std::vector<DatabaseWriter> writers = {
      Make("kalo-connlog add", "kalo-connlog",
           {"add", "--pid", "3000001", "--type", "CIFS", "--user", "bob", "--from", "192.0.2.3"}, kConnlogDb),
      Make("kalo-connlog remove", "kalo-connlog", {"remove", "--pid", "3000002"}, kConnlogDb),
      Make("kalo-connlog import", "kalo-connlog", {"import", import_file}, kConnlogDb),
      Make("kalo-connlog prune", "kalo-connlog", {"prune"}, kConnlogDb),
      Make("kalo-connlog import into a new log", "kalo-connlog", {"import", import_file}, kConnlogDb),
      Make("kalo-user disable", "kalo-user", {"disable", "bob"}, kUsersDb),
      Make("kalo-user enable", "kalo-user", {"enable", "bob"}, kUsersDb),
      Make("kalo-user add", "kalo-user", {"add", "@new", "--password-stdin"}, kUsersDb),
      Make("disable_user through kalo-webapi", "kalo-webapi", {"disable_user", UsersParam("")}, kUsersDb),
  };
  writers[4].new_log = true;
  writers[7].password = true;
  return writers;
}

// When a round kills its writer. A writer's first round is its calibration: it runs until its journal
// has come and gone (then it is killed, as disable_user would wait a second for the processes it ends)
// or to its end, and gives the spans the later kills are drawn from.
struct KillPlan {
  enum Kind { kCalibrate, kAfterStart, kAfterHotJournal } kind = kCalibrate;
  long long delay_us = 0;
};

struct Spans {
  long long whole_us = -1;  // from the start to the end of its transaction (or of the run)
  long long hot_us = 0;     // how long its journal was hot, 0 when it never was
};

class DatabaseCrash {
 public:
  struct Figures {
    int rounds = 0;
    int killed = 0;          // the writer died by the kill
    int finished_first = 0;  // it ended before its kill
    int hot_journals = 0;    // a kill left a hot journal (the writer died inside a transaction)
  };

  // Runs rounds kills on a root of its own; failures are reported with ADD_FAILURE, with the seed.
  void Run(int slot, int rounds, unsigned int seed, Figures* figures) const {
    const std::string label = "root " + std::to_string(slot) + " (seed " + std::to_string(seed) + ")";
    kalotest::TempRoot root;
    std::string error;
    const std::string import_file = root.Path("import.jsonl");
    if (!kalorel::MakeBusyRoot(root, &error) || !kalorel::WriteImportFile(import_file, 500)) {
      ADD_FAILURE() << label << ": " << error;
      return;
    }
    const std::vector<DatabaseWriter> writers = Writers(import_file);
    std::vector<Spans> spans(writers.size());
    std::mt19937 random(seed);
    for (int round = 0; round < rounds; ++round) {
      const size_t w = std::uniform_int_distribution<size_t>(0, writers.size() - 1)(random);
      const DatabaseWriter& writer = writers[w];
      KillPlan plan;
      std::string when = "run until its journal went";
      if (spans[w].whole_us >= 0) {
        // Half the kills come anywhere in the run, half while the journal is hot.
        const bool hot = spans[w].hot_us > 0 && std::bernoulli_distribution(0.5)(random);
        plan.kind = hot ? KillPlan::kAfterHotJournal : KillPlan::kAfterStart;
        plan.delay_us =
            std::uniform_int_distribution<long long>(0, hot ? spans[w].hot_us : spans[w].whole_us)(random);
        when = "killed " + std::to_string(plan.delay_us) + " us after " +
               (hot ? "its journal went hot" : "its start");
      }
      const std::string where =
          label + ", round " + std::to_string(round) + ", " + writer.label + ", " + when;
      if (writer.new_log) {
        unlink(root.Path(kConnlogDb).c_str());
        unlink(root.Path(std::string(kConnlogDb) + "-journal").c_str());
      }
      std::vector<std::string> args = writer.args;
      std::replace(args.begin(), args.end(), std::string("@new"), "new" + std::to_string(round));
      int status = 0;
      Spans seen;
      if (!RunOnce(root, writer, args, plan, &status, &seen, where)) return;
      if (plan.kind == KillPlan::kCalibrate) spans[w] = seen;
      ++figures->rounds;
      if (WIFSIGNALED(status)) {
        ++figures->killed;
      } else {
        ++figures->finished_first;
      }
      if (!CheckRound(root, where, figures)) return;
    }
    for (const char* db : {kUsersDb, kConnlogDb}) {
      // The last round may have killed the creation of a new log: then there is none.
      if (FileSize(root.Path(db)) < 0 && std::string(db) == kConnlogDb) continue;
      EXPECT_EQ(kalorel::IntegrityCheck(root.Path(db)), "ok") << label << ": " << db;
    }
  }

 private:
  // Starts the writer, kills it as planned, reaps it and tells what it saw of the writer's journal.
  static bool RunOnce(const kalotest::TempRoot& root, const DatabaseWriter& writer,
                      const std::vector<std::string>& args, const KillPlan& plan, int* status, Spans* seen,
                      const std::string& where) {
    std::vector<std::string> argv;
    if (std::string(writer.program) == "kalo-webapi") {
      argv = kalotest::WebapiArgv(root.path(), "admin", args[0], {args.begin() + 1, args.end()});
    } else {
      argv = {kalotest::ProgramPath(writer.program), "--root", root.path()};
      argv.insert(argv.end(), args.begin(), args.end());
    }
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
      ADD_FAILURE() << where << ": no pipe";
      return false;
    }
    // A password fits the pipe's buffer, so it is written before the writer runs.
    const std::string password = writer.password ? DbPassword("new") + "\n" : "";
    const bool written =
        write(input[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
    close(input[1]);
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    std::string error;
    const long long started = NowUs();
    // A writer killed while LeakSanitizer stops its threads at exit leaves a report of the tracer's
    // own ("Unable to get registers"), no finding of the code; the readers after it still check leaks.
    const char* asan = getenv("ASAN_OPTIONS");
    const std::string writer_asan =
        std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") + "detect_leaks=0";
    const pid_t pid =
        kalotest::SpawnProgram(argv, {{"KALO_ROOT", root.path()}, {"ASAN_OPTIONS", writer_asan}},
                               {{input[0], 0}, {null_fd, 1}, {null_fd, 2}}, &error);
    close(input[0]);
    close(null_fd);
    if (pid < 0 || !written) {
      ADD_FAILURE() << where << ": " << error;
      return false;
    }
    const std::string journal = root.Path(std::string(writer.db) + "-journal");
    long long hot_at = -1, cold_at = -1;
    bool killed = false;
    for (;;) {
      if (waitpid(pid, status, WNOHANG) == pid) break;
      const long long now = NowUs();
      const bool hot = kalorel::IsHotJournal(journal);
      if (hot && hot_at < 0) hot_at = now;
      if (!hot && hot_at >= 0 && cold_at < 0) cold_at = now;
      const bool due = plan.kind == KillPlan::kCalibrate    ? cold_at >= 0
                       : plan.kind == KillPlan::kAfterStart ? now - started >= plan.delay_us
                                                            : hot_at >= 0 && now - hot_at >= plan.delay_us;
      const bool stuck = now - started > 60000000LL;
      if (!killed && (due || stuck)) {
        kill(pid, SIGKILL);
        killed = true;
        if (stuck) ADD_FAILURE() << where << ": the writer ran for a minute";
      }
      PauseUs(killed ? 1000 : 50);  // polling the journal and the writer's end
    }
    const long long ended = NowUs();
    seen->whole_us = std::max((cold_at >= 0 ? cold_at : ended) - started, 1000LL);
    seen->hot_us = hot_at >= 0 ? (cold_at >= 0 ? cold_at : ended) - hot_at : 0;
    return true;
  }

  // What a round must leave: no empty database, the readers working, and no hot journal after them.
  static bool CheckRound(const kalotest::TempRoot& root, const std::string& where, Figures* figures) {
    for (const char* db : {kUsersDb, kConnlogDb}) {
      const std::string path = root.Path(db);
      if (kalorel::IsHotJournal(path + "-journal")) {
        ++figures->hot_journals;
        EXPECT_EQ(ModeOf(path + "-journal"), 0600) << where << ": " << db << "-journal";
      }
      const long long size = FileSize(path);
      if (size == 0 || (size < 0 && std::string(db) == kUsersDb)) {
        ADD_FAILURE() << where << ": " << db << " is " << (size == 0 ? "empty" : "gone");
        return false;
      }
    }
    std::string detail;
    if (!ReadersWork(root, &detail)) {
      ADD_FAILURE() << where << ": " << detail;
      return false;
    }
    for (const char* db : {kUsersDb, kConnlogDb}) {
      if (kalorel::IsHotJournal(root.Path(std::string(db) + "-journal"))) {
        ADD_FAILURE() << where << ": the readers left the hot journal of " << db;
        return false;
      }
    }
    return true;
  }
};

TEST(DatabaseCrashTest, WritersKilledAtRandomMomentsNeverLockTheReadersOut) {
  // disable_user signals the processes the log names; here they can only be this test's.
  KALO_RUN_IN_OWN_PID_NAMESPACE();
  constexpr int kRoots = 2;
  constexpr int kRoundsPerRoot = 150;
  const DatabaseCrash crash;
  std::vector<DatabaseCrash::Figures> figures(kRoots);
  std::vector<std::thread> threads;
  for (int slot = 0; slot < kRoots; ++slot) {
    threads.emplace_back(
        [&crash, &figures, slot] { crash.Run(slot, kRoundsPerRoot, 7100 + slot, &figures[slot]); });
  }
  for (std::thread& thread : threads) thread.join();
  DatabaseCrash::Figures all;
  for (const auto& f : figures) {
    all.rounds += f.rounds;
    all.killed += f.killed;
    all.finished_first += f.finished_first;
    all.hot_journals += f.hot_journals;
  }
  EXPECT_EQ(all.rounds, kRoots * kRoundsPerRoot);
  EXPECT_GE(all.hot_journals, all.rounds / 20)
      << "too few kills landed inside a transaction to show anything";
  std::cout << "[ figures  ] rounds: " << all.rounds << ", killed: " << all.killed
            << ", finished first: " << all.finished_first
            << ", hot journals left by a kill: " << all.hot_journals << "\n";
  RecordProperty("rounds", all.rounds);
}

enum class FirstReader { kLogin, kUserShow, kList, kConnlogList, kDownload };

bool ReaderWorks(const kalotest::TempRoot& root, FirstReader reader, std::string* detail) {
  kalotest::RunResult run;
  switch (reader) {
    case FirstReader::kLogin:
      return ReadersWork(root, detail);
    case FirstReader::kUserShow:
      run = Tool(root, "kalo-user", {"show", "admin"});
      *detail = run.Describe();
      return run.exit_code == 0 && run.out.find("\"admin\":true,\"disabled\":false") != std::string::npos;
    case FirstReader::kList: {
      const kalorel::WebapiReply list = kalorel::RunWebapi(root.path(), "admin", "list");
      *detail = list.Describe();
      return list.code() == 0 && list.run.out.find("mallory") == std::string::npos &&
             list.run.out.find("192.0.2.9") != std::string::npos;
    }
    case FirstReader::kConnlogList:
      run = Tool(root, "kalo-connlog", {"list"});
      *detail = run.Describe().substr(0, 2000);
      return run.exit_code == 0 && run.out.find("mallory") == std::string::npos;
    case FirstReader::kDownload: {
      // The report of a log that cannot be read is empty, so its rows must be there.
      const kalorel::WebapiReply report = kalorel::RunWebapi(root.path(), "admin", "download");
      *detail = report.Describe().substr(0, 2000);
      return report.run.exit_code == 0 && report.run.out.find("192.0.2.9") != std::string::npos &&
             report.run.out.find("mallory") == std::string::npos;
    }
  }
  return false;
}

TEST(DatabaseCrashTest, TheFirstReaderRollsBackAHotJournal) {
  kalotest::TempRoot root;
  std::string error;
  ASSERT_TRUE(kalorel::MakeBusyRoot(root, &error)) << error;
  const std::string users_before = Tool(root, "kalo-user", {"list"}).out;
  const std::string log_before = Tool(root, "kalo-connlog", {"list"}).out;
  ASSERT_NE(users_before.find("\"admin\""), std::string::npos);
  ASSERT_NE(log_before.find("192.0.2.9"), std::string::npos);
  // Changes that would lock the administrator out or show other connections, were they kept; the rows
  // they add are more than SQLite's smallest cache holds, so pages reach the file before the kill.
  const std::string spill = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) ";
  const std::string spoil_users = "UPDATE users SET admin = 0, disabled = 1, password = '*'; " + spill +
                                  "INSERT INTO users(name, uid) SELECT 'spill' || i || hex(randomblob(40)), "
                                  "900000 + i FROM n";
  const std::string spoil_log = "UPDATE connections SET user = 'mallory', client = '203.0.113.66'; " + spill +
                                "INSERT INTO connections(pid, user, client) SELECT 1, 'mallory', "
                                "hex(randomblob(40)) FROM n";
  static const struct {
    const char* label;
    const char* db;
    bool users;
    FirstReader reader;
  } cases[] = {
      {"users.db, then a login through entry.cgi", kUsersDb, true, FirstReader::kLogin},
      {"users.db, then kalo-user show", kUsersDb, true, FirstReader::kUserShow},
      {"users.db, then list through kalo-webapi", kUsersDb, true, FirstReader::kList},
      {"connlog.db, then list through kalo-webapi", kConnlogDb, false, FirstReader::kList},
      {"connlog.db, then kalo-connlog list", kConnlogDb, false, FirstReader::kConnlogList},
      {"connlog.db, then download through kalo-webapi", kConnlogDb, false, FirstReader::kDownload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = root.Path(c.db);
    const std::string before = root.ReadFile(c.db);
    ASSERT_TRUE(kalorel::DieInsideTransaction(path, c.users ? spoil_users : spoil_log, &error)) << error;
    ASSERT_TRUE(root.ReadFile(c.db) != before) << "the writer's changes never reached the file";
    EXPECT_EQ(ModeOf(path + "-journal"), 0600) << "a journal is as private as its database";
    std::string detail;
    EXPECT_TRUE(ReaderWorks(root, c.reader, &detail)) << detail;
    EXPECT_FALSE(kalorel::IsHotJournal(path + "-journal")) << "the journal was not rolled back";
    EXPECT_EQ(kalorel::IntegrityCheck(path), "ok");
    EXPECT_EQ(Tool(root, "kalo-user", {"list"}).out, users_before);
    EXPECT_EQ(Tool(root, "kalo-connlog", {"list"}).out, log_before);
  }
}

}  // namespace
