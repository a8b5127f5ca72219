// The connection history: what a recorded end keeps, the first record of a connection winning, the
// query's conditions and pages, retention by days and by size, a writer killed inside its
// transaction, and the connection log's writers recording the rows that leave it.
#include <gtest/gtest.h>
#include <limits.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kalo/kalo_history.h"
#include "kalo/kalo_sys_admin.h"
#include "sql_on.h"
#include "temp_root.h"

namespace {

// Ends of connections reach the history in two ways here: directly through KALOHistoryRecordEnds,
// or as a side effect of the connection log's writers dropping rows. They are read back through
// KALOHistoryList, whose callback copies them into a vector, and most checks compare the names in
// listing order as one string. Rows that need chosen times are inserted with SQL, which works only
// after the library has created its tables, so MakeHistory comes before Plant. Records made by
// hand only borrow their texts.
KALO_CURCONN Conn(unsigned int pid, const char* who, const char* descr, int type = KALO_CONN_CIFS,
                  const char* time = "2026/12/22 09:15:02", const char* from = "192.0.2.9") {
  return KALO_CURCONN{
      pid, const_cast<char*>(time), const_cast<char*>(from), const_cast<char*>(who), const_cast<char*>(descr),
      type};
}

// Holds its texts as std::string, so the rows can be checked after the listing has returned.
struct Listed {
  std::string who, from, descr, by;
  unsigned int pid;
  int type, how;
  long long start, end;
};

// Called once for each row, with arg being the vector List passed in. The values are given by
// position, so their order must match the members of Listed: the four texts, then pid, type, how,
// start and end.
void Collect(const KALO_HISTORY_ROW* row, void* arg) {
  static_cast<std::vector<Listed>*>(arg)->push_back(
      {row->who, row->from, row->descr, row->by, row->pid, row->type, row->how, row->start, row->end});
}

class HistoryTest : public ::testing::Test {
 protected:
  std::string DbPath() const { return root_.Path("var/history.db"); }

  // The rows query gives, and its total in *total.
  static std::vector<Listed> List(const KALO_HISTORY_QUERY& query, long long* total, int* result = nullptr) {
    std::vector<Listed> rows;
    const int given = KALOHistoryList(&query, Collect, &rows, total);
    if (result != nullptr) *result = given;
    // A negative result is a failure. Otherwise it must equal the number of callbacks, which on a
    // page is smaller than the total.
    EXPECT_TRUE(given < 0 || static_cast<size_t>(given) == rows.size());
    return rows;
  }
  // The limit is far above what the tests calling this store, so the page holds the whole history.
  static std::vector<Listed> All(long long* total) {
    KALO_HISTORY_QUERY query;
    KALOHistoryQueryInit(&query);
    query.limit = 1000;
    return List(query, total);
  }
  // Each name is followed by a semicolon, so one comparison checks names, count and order, and an
  // empty listing gives "".
  static std::string Whos(const std::vector<Listed>& rows) {
    std::string out;
    for (const Listed& row : rows) out += row.who + ";";
    return out;
  }
  // Stores a row as the writer would have, with its own start and end.
  void Plant(const std::string& who, int type, long long start, long long end,
             const std::string& descr = "d") {
    // Goes around KALOHistoryRecordEnds, so neither retention nor the check for a known connection
    // runs. history_span keeps the longest duration and has to be raised along with the row: a row
    // from t0 - 100000 to t0 + 10800 makes it at least 110800. The texts are spliced into the SQL,
    // so they must not contain a single quote.
    SqlOn(DbPath(), "INSERT INTO history(pid, type, who, client, descr, started, ended, how) VALUES(1, " +
                        std::to_string(type) + ", '" + who + "', '192.0.2.1', '" + descr + "', " +
                        std::to_string(start) + ", " + std::to_string(end) +
                        ", 1); UPDATE history_span SET longest = max(longest, " +
                        std::to_string(end - start) + ")");
  }
  // Recording one end makes the library create its file and tables; the row is then deleted.
  // Called on an existing history it empties it, which lets a loop start each round afresh.
  void MakeHistory() {
    KALO_CURCONN first = Conn(1, "seed", "x");
    ASSERT_EQ(KALOHistoryRecordEnds(&first, 1, KALO_HISTORY_CLOSED, nullptr), 1);
    SqlOn(DbPath(), "DELETE FROM history");
  }

  TempRoot root_;
};

TEST_F(HistoryTest, MissingHistoryHoldsNothingAndIsNotCreated) {
  // Starts at -1, so the 0 below must have been written by the listing.
  long long total = -1;
  EXPECT_TRUE(All(&total).empty());
  EXPECT_EQ(total, 0);
  EXPECT_FALSE(std::filesystem::exists(DbPath()));
}

TEST_F(HistoryTest, AnEndKeepsTheConnectionAndHowItEnded) {
  // The library stamps the end itself, so the test can only bound it between a time taken before
  // and one taken after.
  const long long before = time(nullptr);
  KALO_CURCONN ends[] = {Conn(4711, "bob", "projects"), Conn(99, "carol", "pts/1", KALO_CONN_SSH)};
  ASSERT_EQ(KALOHistoryRecordEnds(&ends[0], 1, KALO_HISTORY_KICKED, "admin"), 1);
  ASSERT_EQ(KALOHistoryRecordEnds(&ends[1], 1, KALO_HISTORY_CLOSED, "admin"), 1);
  long long total = 0;
  // Both ends can fall into the same second, so the order expected here cannot rest on the end
  // time alone.
  const std::vector<Listed> rows = All(&total);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(total, 2);
  // Newest first; a close names nobody, whatever the caller passed.
  EXPECT_EQ(rows[0].who, "carol");
  EXPECT_EQ(rows[0].how, KALO_HISTORY_CLOSED);
  EXPECT_EQ(rows[0].by, "");
  EXPECT_EQ(rows[1].who, "bob");
  EXPECT_EQ(rows[1].pid, 4711u);
  EXPECT_EQ(rows[1].type, KALO_CONN_CIFS);
  EXPECT_EQ(rows[1].from, "192.0.2.9");
  EXPECT_EQ(rows[1].descr, "projects");
  EXPECT_EQ(rows[1].how, KALO_HISTORY_KICKED);
  EXPECT_EQ(rows[1].by, "admin");
  // struct tm counts years from 1900 and months from 0, so 2026 is 126 and December is 11. With
  // tm_isdst at -1, mktime works out daylight saving itself.
  struct tm tm = {};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 22;
  tm.tm_hour = 9;
  tm.tm_min = 15;
  tm.tm_sec = 2;
  tm.tm_isdst = -1;
  // The start is the record's local time, unless that still lies ahead of the clock. Then the
  // history keeps the end as the start, so that no connection ends before it began.
  EXPECT_EQ(rows[1].start, static_cast<long long>(mktime(&tm)) > before ? rows[1].end : mktime(&tm));
  EXPECT_GE(rows[1].end, before);
  EXPECT_LE(rows[1].end, static_cast<long long>(time(nullptr)));
}

TEST_F(HistoryTest, TheFirstRecordOfAConnectionWins) {
  KALO_CURCONN kicked = Conn(4711, "bob", "projects");
  ASSERT_EQ(KALOHistoryRecordEnds(&kicked, 1, KALO_HISTORY_DISABLED, "admin"), 1);
  // The feeder sees the row go afterwards, with its resource renamed meanwhile.
  KALO_CURCONN seen = Conn(4711, "bob", "other");
  // Returns 0 because nothing was stored: process, user and start match the first record, and a
  // different resource does not make it another connection.
  EXPECT_EQ(KALOHistoryRecordEnds(&seen, 1, KALO_HISTORY_CLOSED, nullptr), 0);
  // Another connection of the same process (another start) is one of its own.
  KALO_CURCONN later = Conn(4711, "bob", "projects", KALO_CONN_CIFS, "2026/12/22 10:00:00");
  EXPECT_EQ(KALOHistoryRecordEnds(&later, 1, KALO_HISTORY_CLOSED, nullptr), 1);
  long long total = 0;
  const std::vector<Listed> rows = All(&total);
  ASSERT_EQ(rows.size(), 2u);
  // The listing is newest first, so index 1 is the first record, still with its own resource and
  // way of ending.
  EXPECT_EQ(rows[1].how, KALO_HISTORY_DISABLED);
  EXPECT_EQ(rows[1].descr, "projects");
}

// The feeder may see a kicked process go while the kick still waits for it: the kick says more.
TEST_F(HistoryTest, AnAdministratorsEndReplacesAFeedersCloseOnly) {
  // Each case records two ends of one connection and names the one that must remain. A close or a
  // vanished process gives way to a kick or a disable, but a kick stays when a disable follows,
  // and a close stays when the process is then found gone.
  static const struct {
    int first, then;
    int how;
    const char* by;
  } cases[] = {
      {KALO_HISTORY_CLOSED, KALO_HISTORY_KICKED, KALO_HISTORY_KICKED, "admin"},
      {KALO_HISTORY_GONE, KALO_HISTORY_DISABLED, KALO_HISTORY_DISABLED, "admin"},
      {KALO_HISTORY_KICKED, KALO_HISTORY_DISABLED, KALO_HISTORY_KICKED, "first"},
      {KALO_HISTORY_CLOSED, KALO_HISTORY_GONE, KALO_HISTORY_CLOSED, ""},
  };
  unsigned int pid = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.then));
    // A new pid for each case makes it a new connection, so the cases do not run into each other's
    // rows.
    KALO_CURCONN conn = Conn(++pid, "bob", "x");
    ASSERT_EQ(KALOHistoryRecordEnds(&conn, 1, c.first, "first"), 1);
    // The result is not checked because the cases differ in whether the second end is taken; the
    // stored row shows which one won.
    KALOHistoryRecordEnds(&conn, 1, c.then, "admin");
    long long total = 0;
    const std::vector<Listed> rows = All(&total);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].pid, pid);
    EXPECT_EQ(rows[0].how, c.how);
    EXPECT_EQ(rows[0].by, c.by);
    // One row per case: with pid 103 the total is 3. A replacing end therefore changes the row and
    // does not add a second one.
    EXPECT_EQ(total, static_cast<long long>(pid - 100));
  }
}

TEST_F(HistoryTest, BadArgumentsStoreNothing) {
  KALO_CURCONN one = Conn(1, "bob", "x");
  // 0 and 5 are outside the accepted ways of ending.
  EXPECT_LT(KALOHistoryRecordEnds(&one, 1, 0, nullptr), 0);
  EXPECT_LT(KALOHistoryRecordEnds(&one, 1, 5, nullptr), 0);
  EXPECT_LT(KALOHistoryRecordEnds(nullptr, 1, KALO_HISTORY_CLOSED, nullptr), 0);
  EXPECT_LT(KALOHistoryRecordEnds(&one, -1, KALO_HISTORY_CLOSED, nullptr), 0);
  // The arguments are checked before anything is opened, so not even an empty history is left
  // behind.
  EXPECT_FALSE(std::filesystem::exists(DbPath()));
}

TEST_F(HistoryTest, QueriesNarrowAndPageNewestFirst) {
  MakeHistory();
  // Ends one hour apart; "long" spans most of the range, so only its start lies before it.
  const long long t0 = 1800000000;
  // Rows are planted in order of their ends, so the unfiltered listing is exactly the reverse.
  Plant("alice", KALO_CONN_CIFS, t0 - 60, t0, "Projekte");
  Plant("Bob", KALO_CONN_SSH, t0 + 3000, t0 + 3600, "pts/1");
  Plant("bob", KALO_CONN_CIFS, t0 + 7000, t0 + 7200, "ÄRGER");
  Plant("long", KALO_CONN_FTP, t0 - 100000, t0 + 10800, "/");
  Plant("carol", KALO_CONN_SSH, t0 + 14000, t0 + 14400, "pts/2");
  // A range selects connections that were open at some time within it, both bounds included. From
  // t0 + 3500 to t0 + 7100 it finds Bob (3000 to 3600), bob (7000 to 7200) and long, but not
  // alice, who ended at t0, nor carol, who began at t0 + 14000. The range from t0 to t0 still
  // finds alice.
  static const struct {
    const char* label;
    // Searched in the resource, the address and the type's name, ignoring case even outside ASCII:
    // "ärger" finds "ÄRGER".
    const char* filter;
    // -1 stands for any type.
    int type;
    long long since, until;
    // Compared with the whole name and ignoring case, so "BOB" finds both bob and Bob.
    const char* user;
    int start, limit;
    const char* whos;
    // Counts the matches before paging: the page from 1 with limit 2 gives two rows and a total of
    // 5, and a page past the end gives none and still 5.
    long long total;
  } cases[] = {
      {"everything", nullptr, -1, LLONG_MIN, LLONG_MAX, nullptr, 0, 50, "carol;long;bob;Bob;alice;", 5},
      {"a page", nullptr, -1, LLONG_MIN, LLONG_MAX, nullptr, 1, 2, "long;bob;", 5},
      {"past the end", nullptr, -1, LLONG_MIN, LLONG_MAX, nullptr, 9, 2, "", 5},
      {"by type", nullptr, KALO_CONN_SSH, LLONG_MIN, LLONG_MAX, nullptr, 0, 50, "carol;Bob;", 2},
      {"a user but for ASCII case", nullptr, -1, LLONG_MIN, LLONG_MAX, "BOB", 0, 50, "bob;Bob;", 2},
      {"open in a range", nullptr, -1, t0 + 3500, t0 + 7100, nullptr, 0, 50, "long;bob;Bob;", 3},
      {"a range before every end but one's", nullptr, -1, t0 - 200000, t0 - 90000, nullptr, 0, 50, "long;",
       1},
      {"a moment", nullptr, -1, t0, t0, nullptr, 0, 50, "long;alice;", 2},
      {"a range the wrong way round", nullptr, -1, t0 + 10, t0, nullptr, 0, 50, "", 0},
      {"type and range", nullptr, KALO_CONN_CIFS, t0 + 3500, t0 + 7100, nullptr, 0, 50, "bob;", 1},
      {"a search folds case", "pts", -1, LLONG_MIN, LLONG_MAX, nullptr, 0, 50, "carol;Bob;", 2},
      {"beyond ASCII too", "ärger", -1, LLONG_MIN, LLONG_MAX, nullptr, 0, 50, "bob;", 1},
      {"the type's name", "ftp", -1, LLONG_MIN, LLONG_MAX, nullptr, 0, 50, "long;", 1},
      {"the address", "192.0.2.1", -1, LLONG_MIN, LLONG_MAX, nullptr, 1, 1, "long;", 5},
      {"a search and a user", "pts", -1, LLONG_MIN, LLONG_MAX, "bob", 0, 50, "Bob;", 1},
      {"no match", "nowhere", -1, LLONG_MIN, LLONG_MAX, nullptr, 0, 50, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KALO_HISTORY_QUERY query;
    KALOHistoryQueryInit(&query);
    query.filter = c.filter;
    query.type = c.type;
    query.since = c.since;
    query.until = c.until;
    query.user = c.user;
    query.start = c.start;
    query.limit = c.limit;
    long long total = -1;
    EXPECT_EQ(Whos(List(query, &total)), c.whos);
    EXPECT_EQ(total, c.total);
  }
}

TEST_F(HistoryTest, ASearchTheListingRefusesFails) {
  MakeHistory();
  Plant("alice", KALO_CONN_CIFS, 1, 2);
  // Static, so the pointer taken from it in the loop stays valid. The other filter holds two bytes
  // that occur nowhere in valid UTF-8.
  static const std::string too_long(4587, 'a');
  for (const char* filter : {"\xff\xfe", too_long.c_str()}) {
    KALO_HISTORY_QUERY query;
    KALOHistoryQueryInit(&query);
    query.filter = filter;
    long long total = 0;
    // Starts at 0, which would pass for an empty result, so the refusal has to show as a negative
    // value.
    int result = 0;
    List(query, &total, &result);
    EXPECT_LT(result, 0);
    EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_INVALID);
  }
}

TEST_F(HistoryTest, RowsPastTheKeptDaysGoAsTheHistoryIsWritten) {
  MakeHistory();
  const long long now = time(nullptr);
  // A row's age counts from its end. With no settings file, one that ended 91 days ago is past the
  // default and one that ended 2 days ago is not.
  Plant("ancient", KALO_CONN_CIFS, now - 92 * 86400, now - 91 * 86400);
  Plant("recent", KALO_CONN_CIFS, now - 3 * 86400, now - 2 * 86400);
  KALO_CURCONN one = Conn(1, "new", "x");
  ASSERT_EQ(KALOHistoryRecordEnds(&one, 1, KALO_HISTORY_CLOSED, nullptr), 1);
  long long total = 0;
  EXPECT_EQ(Whos(All(&total)), "new;recent;");
  // The settings are read again at the next write: with one day kept, the row that ended two days
  // ago goes too.
  root_.Write("etc/history.conf", "# a short memory\nkeep_days = 1\n");
  KALO_CURCONN two = Conn(2, "newer", "x");
  ASSERT_EQ(KALOHistoryRecordEnds(&two, 1, KALO_HISTORY_CLOSED, nullptr), 1);
  EXPECT_EQ(Whos(All(&total)), "newer;new;");
}

// A settings file that cannot be used keeps the defaults: the history is never left unbounded, nor
// emptied by a value read wrong.
TEST_F(HistoryTest, SettingsThatCannotBeReadKeepTheDefaults) {
  // A zero, trailing characters, a missing equals sign, an unknown key, a negative number and one
  // that is too large.
  static const char* const texts[] = {"keep_days = 0\n",  "keep_days = 1x\n", "keep_days 1\n",
                                      "keep_hours = 1\n", "keep_mib = -1\n",  "keep_days = 99999999999999\n"};
  unsigned int pid = 0;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    MakeHistory();
    const long long now = time(nullptr);
    // The two rows catch both ways of going wrong. The ancient one would stay if retention were
    // switched off, and the recent one, 2 days old, would go if "1x" were taken as 1.
    Plant("ancient", KALO_CONN_CIFS, now - 92 * 86400, now - 91 * 86400);
    Plant("recent", KALO_CONN_CIFS, now - 3 * 86400, now - 2 * 86400);
    root_.Write("etc/history.conf", text);
    KALO_CURCONN one = Conn(++pid, "new", "x");
    ASSERT_EQ(KALOHistoryRecordEnds(&one, 1, KALO_HISTORY_CLOSED, nullptr), 1);
    long long total = 0;
    EXPECT_EQ(Whos(All(&total)), "new;recent;");
  }
}

TEST_F(HistoryTest, TheOldestRowsGoUntilTheHistoryFitsItsSize) {
  // Written before the history is made, so the limit of 1 MiB holds from the first write.
  root_.Write("etc/history.conf", "keep_mib = 1\n");
  MakeHistory();
  const long long now = time(nullptr);
  // About 4 MiB of rows, ended one second apart, oldest first.
  SqlOn(DbPath(),
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999) "
        "INSERT INTO history(pid, type, who, client, descr, started, ended, how) SELECT i, 4, 'u' || i, "
        "'192.0.2.1', hex(randomblob(90)), " +
            std::to_string(now - 30000) + " + i, " + std::to_string(now - 30000) + " + i, 1 FROM n");
  // The rows above came in by SQL, which trims nothing. This write is what brings the history down
  // to its size.
  KALO_CURCONN one = Conn(1, "new", "x");
  ASSERT_EQ(KALOHistoryRecordEnds(&one, 1, KALO_HISTORY_CLOSED, nullptr), 1);
  long long total = 0;
  KALO_HISTORY_QUERY query;
  KALOHistoryQueryInit(&query);
  query.limit = 2;
  EXPECT_EQ(Whos(List(query, &total)), "new;u19999;");
  EXPECT_LT(total, 20000);
  // A lower bound as well, so that trimming far more than needed would also fail.
  EXPECT_GT(total, 1000);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // Deleted rows leave free pages in the file, so the size in use is the page count less the free
  // list, times the page size. The file itself may stay larger.
  ASSERT_EQ(
      sqlite3_prepare_v2(db,
                         "SELECT (SELECT page_count FROM pragma_page_count) - (SELECT freelist_count FROM "
                         "pragma_freelist_count), (SELECT page_size FROM pragma_page_size), "
                         "(SELECT min(ended) FROM history)",
                         -1, &stmt, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_LE(sqlite3_column_int64(stmt, 0) * sqlite3_column_int64(stmt, 1), 1 << 20);
  // What went is the oldest: the rows left are the newest, without a gap.
  EXPECT_EQ(sqlite3_column_int64(stmt, 2), now - 30000 + 20000 - (total - 1));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// A writer killed with pages of its transaction in the file: the next reader rolls them back, and
// every row committed before is there.
TEST_F(HistoryTest, AWriterKilledInItsTransactionLosesNothingCommitted) {
  KALO_CURCONN ends[] = {Conn(1, "alice", "x"), Conn(2, "bob", "y")};
  ASSERT_EQ(KALOHistoryRecordEnds(ends, 2, KALO_HISTORY_CLOSED, nullptr), 2);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens its own connection, because a SQLite connection must not be carried across a
    // fork.
    sqlite3* db = nullptr;
    if (sqlite3_open(DbPath().c_str(), &db) != SQLITE_OK) _exit(2);
    // With a cache of ten pages the transaction does not fit in memory, so SQLite writes changed
    // pages to the file before any commit and keeps the old ones in the journal.
    sqlite3_exec(db, "PRAGMA cache_size = 10", nullptr, nullptr, nullptr);
    // The update overwrites the committed rows themselves, so without a rollback the reader would
    // see mallory in place of alice and bob. The 3001 inserted rows then force the cache to spill.
    const int rc =
        sqlite3_exec(db,
                     "BEGIN; UPDATE history SET who = 'mallory'; "
                     "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                     "INSERT INTO history(pid, who, started) SELECT 9, 'spill' || hex(randomblob(40)), "
                     "i FROM n",
                     nullptr, nullptr, nullptr);
    _exit(rc == SQLITE_OK ? 0 : 3);  // no commit, no rollback
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A journal still on disk shows that the child died in the middle of its transaction; without it
  // the test would prove nothing about recovery.
  ASSERT_TRUE(std::filesystem::exists(DbPath() + "-journal")) << "the writer's pages never reached the file";
  long long total = 0;
  EXPECT_EQ(Whos(All(&total)), "bob;alice;");
  EXPECT_EQ(total, 2);
  KALO_CURCONN three = Conn(3, "carol", "z");
  // Writing must work again too, after the rollback.
  EXPECT_EQ(KALOHistoryRecordEnds(&three, 1, KALO_HISTORY_CLOSED, nullptr), 1);
  EXPECT_EQ(Whos(All(&total)), "carol;bob;alice;");
}

TEST_F(HistoryTest, RowsLeavingTheConnectionLogAreRecorded) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);  // its process is gone
  // Three rows without a source, each for its own outcome: the reaped child is pruned, this
  // process stays, and pid 1 is removed by number.
  KALO_CURCONN own[] = {Conn(static_cast<unsigned>(child), "crashed", "x"),
                        Conn(static_cast<unsigned>(getpid()), "alive", "y"), Conn(1, "removed", "z")};
  ASSERT_EQ(KALOCurConnAddList(own, 3), 0);
  const unsigned self = static_cast<unsigned>(getpid());
  // Both processes are running, so a row of this source can only leave through the sync and not
  // through the prune.
  KALO_CURCONN fed[] = {Conn(self, "stays", "a"), Conn(static_cast<unsigned>(getppid()), "leaves", "b")};
  ASSERT_EQ(KALOCurConnSyncSource("pam", fed, 2), 2);
  long long total = 0;
  // Adding rows or syncing new ones records no end.
  EXPECT_EQ(Whos(All(&total)), "");
  // The next pass: one row stays with another resource and type, one is gone.
  KALO_CURCONN next = Conn(self, "stays", "renamed", KALO_CONN_SFTP);
  // The row for "stays" keeps its process, user and start, so its new resource and type are no
  // end. "leaves" is missing from the list and is recorded as closed.
  ASSERT_EQ(KALOCurConnSyncSource("pam", &next, 1), 1);
  ASSERT_EQ(KALOCurConnPrune(), 1);
  ASSERT_EQ(KALOCurConnRemove(1), 1);
  const std::vector<Listed> rows = All(&total);
  // Newest first, so the reverse of the three calls. A row found by the prune is marked as gone,
  // while one removed or dropped by a sync is marked as closed.
  ASSERT_EQ(Whos(rows), "removed;crashed;leaves;");
  EXPECT_EQ(rows[0].how, KALO_HISTORY_CLOSED);
  EXPECT_EQ(rows[1].how, KALO_HISTORY_GONE);
  EXPECT_EQ(rows[2].how, KALO_HISTORY_CLOSED);
  EXPECT_EQ(rows[2].descr, "b");
}

// A session listed under its monitor's process until its own server process is found has not ended
// when its row moves; of two such sessions that become one row, the other has.
TEST_F(HistoryTest, ARowThatMovesToAnotherProcessIsNoEnd) {
  KALO_CURCONN first[] = {Conn(41, "dana", "a", KALO_CONN_SSH)};
  ASSERT_EQ(KALOCurConnSyncSource("pam", first, 1), 1);
  // Only the process and the type change. User, address and start stay the same, which is how the
  // row is known to be the same session.
  KALO_CURCONN moved = Conn(42, "dana", "a", KALO_CONN_SFTP);
  ASSERT_EQ(KALOCurConnSyncSource("pam", &moved, 1), 1);
  long long total = 0;
  EXPECT_EQ(Whos(All(&total)), "");

  KALO_CURCONN two[] = {Conn(42, "dana", "a", KALO_CONN_SFTP), Conn(43, "dana", "b", KALO_CONN_SFTP)};
  // Pid 42 is already listed, so this pass only adds 43, a second session with the same user,
  // address and start.
  ASSERT_EQ(KALOCurConnSyncSource("pam", two, 2), 2);
  KALO_CURCONN one = Conn(44, "dana", "a", KALO_CONN_SFTP);
  // Neither 42 nor 43 is in the new list, but 44 can continue only one of them. The other is
  // recorded as an end, which makes exactly one row.
  ASSERT_EQ(KALOCurConnSyncSource("pam", &one, 1), 1);
  EXPECT_EQ(Whos(All(&total)), "dana;");
  EXPECT_EQ(total, 1);
}

}  // namespace
