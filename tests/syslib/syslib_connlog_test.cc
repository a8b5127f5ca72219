// The connection log: one-block ownership, missing versus corrupt logs, the writers, and the source column.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kalo/kalo_sys_admin.h"
#include "sql_on.h"
#include "temp_root.h"

namespace {

// These tests push small records through the connection log's writers into a SQLite file under a
// temporary root. They then read the result back, either with KALOCurConnGet or with SQL straight
// on the file where a column or the absence of rows is the point. A record made by hand owns none
// of its texts: it only points at literals or at strings of the test, which have to outlive the
// call it is passed to. Records handed back by the library are released with a single free.
KALO_CURCONN Record(unsigned int pid, const char* who, const char* descr, int type = KALO_CONN_CIFS) {
  return KALO_CURCONN{pid,
                      const_cast<char*>("2026/12/22 09:15:02"),
                      const_cast<char*>("192.0.2.9"),
                      const_cast<char*>(who),
                      const_cast<char*>(descr),
                      type};
}

class ConnlogTest : public ::testing::Test {
 protected:
  std::string DbPath() const { return root_.Path("var/connlog.db"); }
  void Sql(const std::string& sql) const { SqlOn(DbPath(), sql); }

  // Joins the first column of the result rows, each followed by a semicolon, so two rows 7 and 52
  // read "7;52;". SQL NULL shows as "NULL" and an empty text as a bare ";", which keeps the two
  // apart. A failed open or prepare also gives "", so the callers expect at least one row.
  std::string Column(const std::string& sql) const {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_open_v2(DbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        out += std::string(text ? reinterpret_cast<const char*>(text) : "NULL") + ";";
      }
    }
    // The statement goes before the connection, because sqlite3_close refuses to close while a
    // statement is open. Both calls accept the null pointers left by a failed open or prepare.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }

  // gtest builds a new fixture for each test, so no test sees another's log.
  TempRoot root_;
  KALO_CURCONN in_first_ = Record(7, "first", "share");
};

TEST_F(ConnlogTest, MissingLogHoldsNothingAndIsNotCreated) {
  // Starts as a non-null value that must not be followed, so the null seen below can only have
  // been written by the call.
  KALO_CURCONN* records = reinterpret_cast<KALO_CURCONN*>(&records);
  EXPECT_EQ(KALOCurConnGet(&records), 0);
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(KALOCurConnRemove(4711), 0);
  EXPECT_EQ(KALOCurConnPrune(), 0);
  // Checks the folder and not just the file: reading, removing and pruning must not even create
  // var.
  EXPECT_FALSE(std::filesystem::exists(root_.Path("var")));
}

// Root writing into a root that belongs to another user (the web server's, in an install) makes the new
// log that user's, or the web host could no longer open it; in root's own folder it stays root's.
TEST_F(ConnlogTest, ANewLogMadeByRootTakesTheOwnerOfItsFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  static const struct {
    const char* label;
    uid_t folder_uid;
    gid_t folder_gid;
  } cases[] = {
      {"folder of nobody", 65534, 65534},
      {"folder of root", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Ownership is settled when the log is created, so each case starts without one.
    std::filesystem::remove_all(root_.Path("var"));
    ASSERT_EQ(0, mkdir(root_.Path("var").c_str(), 0700));
    // The owner has to be in place before the first record is added, since the new log takes it
    // from the folder.
    ASSERT_EQ(0, chown(root_.Path("var").c_str(), c.folder_uid, c.folder_gid));
    KALO_CURCONN rec = Record(4711, "bob", "projects");
    ASSERT_EQ(0, KALOCurConnAdd(&rec));
    struct stat st;
    ASSERT_EQ(0, stat(DbPath().c_str(), &st));
    EXPECT_EQ(c.folder_uid, st.st_uid);
    EXPECT_EQ(c.folder_gid, st.st_gid);
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ("bob;", Column("SELECT user FROM connections"));
  }
}

TEST_F(ConnlogTest, CorruptLogsFail) {
  static const struct {
    const char* name;
    std::function<void(const TempRoot&)> make;
  } cases[] = {
      {"not a database", [](const TempRoot& r) { r.Write("var/connlog.db", "this is no SQLite file\n"); }},
      {"a folder", [](const TempRoot& r) { std::filesystem::create_directories(r.Path("var/connlog.db")); }},
      {"missing table",
       [](const TempRoot& r) {
         // SQLite creates a missing file but no missing folder. The result is a valid database
         // that lacks the connections table, which counts as corrupt, unlike a file of zero bytes.
         std::filesystem::create_directories(r.Path("var"));
         SqlOn(r.Path("var/connlog.db"), "CREATE TABLE other(x)");
       }},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    // The error_code overload does not throw when the removal fails.
    std::filesystem::remove_all(root_.Path("var"), ignored);
    c.make(root_);
    KALO_CURCONN* records = nullptr;
    // Clears the last error, so the code checked below comes from this read and not from the case
    // before.
    ORVEXErrSetEx(0, "", 0);
    EXPECT_LT(KALOCurConnGet(&records), 0) << c.name;
    EXPECT_EQ(records, nullptr) << c.name;
    EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_DB) << c.name;
  }
}

// What a writer killed at creation left before creation was atomic: nothing was stored.
TEST_F(ConnlogTest, EmptyLogHoldsNothingAndTakesRecords) {
  // SQLite takes a file of zero bytes for a valid empty database, so the missing table has to be
  // told apart from the one in a damaged log.
  root_.Write("var/connlog.db", "");
  KALO_CURCONN* records = reinterpret_cast<KALO_CURCONN*>(&records);
  ORVEXErrSetEx(0, "", 0);
  EXPECT_EQ(KALOCurConnGet(&records), 0);
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(ORVEXErrGet(), 0);
  EXPECT_EQ(KALOCurConnRemove(4711), 0);
  // The writer must create its table in a file that already exists.
  ASSERT_EQ(KALOCurConnAdd(&in_first_), 0);
  ASSERT_EQ(KALOCurConnGet(&records), 1);
  EXPECT_STREQ(records[0].who, "first");
  free(records);
}

TEST_F(ConnlogTest, RecordsAndTextsComeInOneBlock) {
  KALO_CURCONN in[3] = {Record(10, "alice", "projects"), Record(20, "bob", "photos", KALO_CONN_SSH),
                        KALO_CURCONN{0, nullptr, nullptr, nullptr, nullptr, KALO_CONN_NFS}};
  ASSERT_EQ(KALOCurConnAddList(in, 3), 0);
  KALO_CURCONN* records = nullptr;
  ASSERT_EQ(KALOCurConnGet(&records), 3);
  ASSERT_NE(records, nullptr);
  // The usable size may be larger than what was asked for, so this bound is slightly loose but
  // never too tight.
  const char* block_end = reinterpret_cast<const char*>(records) + malloc_usable_size(records);
  // The texts lie behind the array of three records. A pointer below this address would point into
  // the records themselves, and one past the end into another allocation.
  const char* texts_start = reinterpret_cast<const char*>(records + 3);
  for (int i = 0; i < 3; ++i) {
    for (const char* text : {records[i].time, records[i].from, records[i].who, records[i].descr}) {
      EXPECT_GE(text, texts_start) << i;
      EXPECT_LT(text, block_end) << i;
    }
  }
  EXPECT_EQ(records[0].pid, 10u);
  EXPECT_STREQ(records[0].who, "alice");
  EXPECT_STREQ(records[0].descr, "projects");
  EXPECT_STREQ(records[0].from, "192.0.2.9");
  EXPECT_STREQ(records[0].time, "2026/12/22 09:15:02");
  EXPECT_EQ(records[1].type, KALO_CONN_SSH);
  // Null texts are stored empty and a null time is now, in the log's form.
  EXPECT_STREQ(records[2].who, "");
  EXPECT_STREQ(records[2].descr, "");
  // The form "2026/12/22 09:15:02" has 10 characters of date, a space and 8 of time, 19 in all,
  // with the first slash at index 4 and the first colon at 13.
  EXPECT_EQ(strlen(records[2].time), 19u);
  EXPECT_EQ(records[2].time[4], '/');
  EXPECT_EQ(records[2].time[13], ':');
  free(records);  // the only release: ASan and valgrind see no leak
}

TEST_F(ConnlogTest, ManyRecordsKeepTheirOrderAndTexts) {
  // Texts that make up most of the file, so the block outgrows its first guess while it is built.
  const int n = 5000;
  // Both vectors get their full size here and never grow, because the records keep pointers into
  // these strings.
  std::vector<std::string> who(n), descr(n);
  std::vector<KALO_CURCONN> in(n);
  for (int i = 0; i < n; ++i) {
    who[i] = "u" + std::to_string(i);
    // 200 letters each make about 1,000,000 bytes of descriptions, and neighbouring rows use
    // different letters, so a swapped text shows.
    descr[i] = std::string(200, static_cast<char>('a' + i % 26));
    in[i] = KALO_CURCONN{static_cast<unsigned>(i + 1), nullptr, nullptr, &who[i][0], &descr[i][0], i % 14};
  }
  ASSERT_EQ(KALOCurConnAddList(in.data(), n), 0);
  KALO_CURCONN* records = nullptr;
  ASSERT_EQ(KALOCurConnGet(&records), n);
  const char* texts_start = reinterpret_cast<const char*>(records + n);
  const char* block_end = reinterpret_cast<const char*>(records) + malloc_usable_size(records);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(records[i].pid, static_cast<unsigned>(i + 1)) << i;
    ASSERT_EQ(records[i].type, i % 14) << i;
    ASSERT_STREQ(records[i].who, who[i].c_str()) << i;
    ASSERT_STREQ(records[i].descr, descr[i].c_str()) << i;
    ASSERT_STREQ(records[i].from, "") << i;
    ASSERT_GE(records[i].time, texts_start) << i;
    // descr plus its length is the address of the closing NUL, so the terminator too must lie
    // inside the block.
    ASSERT_LT(records[i].descr + descr[i].size(), block_end) << i;
  }
  free(records);
}

TEST_F(ConnlogTest, AListIsStoredInOneTransaction) {
  // Creates the table the trigger is attached to, and leaves a committed row that must survive the
  // failure.
  ASSERT_EQ(KALOCurConnAdd(&in_first_), 0);
  // A trigger refuses the second record, after the first of the list was inserted.
  Sql("CREATE TRIGGER refuse BEFORE INSERT ON connections WHEN NEW.descr = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  KALO_CURCONN list[2] = {Record(30, "carol", "ok"), Record(31, "carol", "boom")};
  // RAISE(ABORT) undoes only the statement that failed. Row 30 disappears only if the writer rolls
  // back the whole list.
  EXPECT_LT(KALOCurConnAddList(list, 2), 0);
  EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_DB);
  EXPECT_EQ(Column("SELECT pid FROM connections ORDER BY id"), "7;");
  // A malformed time is refused before anything is written.
  KALO_CURCONN bad = Record(32, "dave", "x");
  bad.time = const_cast<char*>("yesterday");
  EXPECT_LT(KALOCurConnAdd(&bad), 0);
  EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_INVALID);
  EXPECT_LT(KALOCurConnAddList(nullptr, 1), 0);
}

TEST_F(ConnlogTest, TextsAreBoundNotSpliced) {
  // Spliced into the SQL, this name would end its literal and drop the table. Bound, it comes back
  // character for character.
  KALO_CURCONN tricky = Record(40, "x'); DROP TABLE connections; --", "\"quoted\" 'and' ;");
  ASSERT_EQ(KALOCurConnAdd(&tricky), 0);
  KALO_CURCONN* records = nullptr;
  ASSERT_EQ(KALOCurConnGet(&records), 1);
  EXPECT_STREQ(records[0].who, "x'); DROP TABLE connections; --");
  EXPECT_STREQ(records[0].descr, "\"quoted\" 'and' ;");
  free(records);
}

TEST_F(ConnlogTest, RemoveDropsEveryRecordOfTheProcess) {
  KALO_CURCONN list[3] = {Record(10, "a", "x"), Record(20, "b", "y"), Record(10, "a", "z")};
  ASSERT_EQ(KALOCurConnAddList(list, 3), 0);
  // The result is the number of rows removed: two share pid 10, and a second call finds none.
  EXPECT_EQ(KALOCurConnRemove(10), 2);
  EXPECT_EQ(KALOCurConnRemove(10), 0);
  EXPECT_EQ(Column("SELECT pid FROM connections"), "20;");
}

TEST_F(ConnlogTest, PruneDropsRecordsOfProcessesThatAreGone) {
  // A child that has exited and been reaped supplies a process number that was real and is no
  // longer running.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);  // reaped: its /proc entry is gone
  KALO_CURCONN list[3] = {Record(static_cast<unsigned>(getpid()), "alive", "x"),
                          Record(static_cast<unsigned>(child), "gone", "y"), Record(0, "no process", "z")};
  ASSERT_EQ(KALOCurConnAddList(list, 3), 0);
  // Only the child's row goes. Pid 0 stands for no process, so there is nothing whose end could be
  // noticed and the row stays.
  EXPECT_EQ(KALOCurConnPrune(), 1);
  EXPECT_EQ(Column("SELECT user FROM connections ORDER BY id"), "alive;no process;");
}

TEST_F(ConnlogTest, SyncReplacesOnlyItsOwnRows) {
  ASSERT_EQ(KALOCurConnAdd(&in_first_), 0);
  EXPECT_EQ(Column("SELECT source FROM connections"), ";");  // the services' writers store ''
  KALO_CURCONN two[2] = {Record(50, "s1", "a"), Record(51, "s2", "b")};
  EXPECT_EQ(KALOCurConnSyncSource("peer", two, 2), 2);
  KALO_CURCONN one = Record(52, "s3", "c");
  // The second list replaces the source's whole set: 50 and 51 go and 52 comes, while row 7,
  // stored without a source, is untouched.
  EXPECT_EQ(KALOCurConnSyncSource("peer", &one, 1), 1);
  EXPECT_EQ(Column("SELECT pid || '/' || source FROM connections ORDER BY id"), "7/;52/peer;");
  // The empty source marks the rows of the services' writers, so a sync under that name is
  // refused.
  EXPECT_LT(KALOCurConnSyncSource("", &one, 1), 0);
}

}  // namespace
