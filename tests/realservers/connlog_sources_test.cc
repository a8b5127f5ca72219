// KALOCurConnSyncSources, the system library's writer for the sync: several sources replaced in one
// transaction, other sources untouched, bad arguments and a failing insert changing nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "kalo/kalo_sys_admin.h"
#include "kalo_test_support.h"

namespace {

using synctest::LogRow;
using synctest::RowsOf;

// The record only borrows its texts, so who and descr must outlive it. The casts are there because
// the fields are plain char*; the literals behind them must not be written through.
KALO_CURCONN Record(unsigned int pid, const char* who, const char* descr, int type = KALO_CONN_CIFS) {
  return KALO_CURCONN{pid,
                      const_cast<char*>("2026/12/22 09:15:02"),
                      const_cast<char*>("192.0.2.9"),
                      const_cast<char*>(who),
                      const_cast<char*>(descr),
                      type};
}

class ConnlogSourcesTest : public ::testing::Test {
 protected:
  // The library finds its log through KALO_ROOT, so the variable has to point at this test's own
  // root before the first call.
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    setenv("KALO_ROOT", root_.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("KALO_ROOT"); }

  void Sql(const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(root_.Path("var/connlog.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  // One "source:who;" per row. A row added by KALOCurConnAdd has an empty source, so it shows as
  // ":writer;".
  std::string Summary() {
    std::string text;
    for (const LogRow& row : synctest::ReadLogRows(root_.path())) text += row.source + ":" + row.who + ";";
    return text;
  }

  kalotest::TempRoot root_;
};

TEST_F(ConnlogSourcesTest, EachNamedSourceIsReplacedAndNoOther) {
  KALO_CURCONN own = Record(7, "writer", "own");
  ASSERT_EQ(KALOCurConnAdd(&own), 0);
  KALO_CURCONN a[2] = {Record(10, "a1", "x"), Record(11, "a2", "y")};
  KALO_CURCONN b[1] = {Record(20, "b1", "z", KALO_CONN_SSH)};
  KALO_CURCONN_SOURCE first[2] = {{"alpha", a, 2}, {"beta", b, 1}};
  // The result counts the rows stored over all sources: 2 for alpha and 1 for beta make 3.
  ASSERT_EQ(KALOCurConnSyncSources(first, 2), 3);
  EXPECT_EQ(Summary(), ":writer;alpha:a1;alpha:a2;beta:b1;");

  KALO_CURCONN c[1] = {Record(30, "c1", "w")};
  // A source named with no records loses its rows: alpha's two go, beta is not named and stays,
  // and only gamma's one row counts in the result.
  KALO_CURCONN_SOURCE second[2] = {{"alpha", nullptr, 0}, {"gamma", c, 1}};
  ASSERT_EQ(KALOCurConnSyncSources(second, 2), 1);
  EXPECT_EQ(Summary(), ":writer;beta:b1;gamma:c1;");

  // The rows read back as any writer's.
  KALO_CURCONN* records = nullptr;
  ASSERT_EQ(KALOCurConnGet(&records), 3);
  // Index 1 is beta's row, since the writer's own row comes first; its pid 20 and SSH type differ
  // from the other rows'.
  EXPECT_EQ(records[1].pid, 20u);
  EXPECT_EQ(records[1].type, KALO_CONN_SSH);
  EXPECT_STREQ(records[1].time, "2026/12/22 09:15:02");
  free(records);
  // No sources at all is a valid call, even with a null list; the null list is refused below only
  // when the count says 1.
  EXPECT_EQ(KALOCurConnSyncSources(nullptr, 0), 0);
}

TEST_F(ConnlogSourcesTest, AMissingLogIsCreatedWithItsTable) {
  KALO_CURCONN a[1] = {Record(10, "a1", "x")};
  KALO_CURCONN_SOURCE sources[1] = {{"alpha", a, 1}};
  ASSERT_EQ(KALOCurConnSyncSources(sources, 1), 1);
  EXPECT_EQ(Summary(), "alpha:a1;");
  // The table the sync made must serve the single-record writer too. Its row comes after alpha's,
  // so rows are listed as they were stored, not by source.
  KALO_CURCONN own = Record(7, "writer", "own");
  EXPECT_EQ(KALOCurConnAdd(&own), 0);
  EXPECT_EQ(Summary(), "alpha:a1;:writer;");
}

TEST_F(ConnlogSourcesTest, BadArgumentsChangeNothing) {
  KALO_CURCONN a[1] = {Record(10, "a1", "x")};
  KALO_CURCONN_SOURCE start[1] = {{"alpha", a, 1}};
  ASSERT_EQ(KALOCurConnSyncSources(start, 1), 1);
  // Only the time is spoiled, so nothing else in the record can be the reason for the refusal.
  KALO_CURCONN bad_time = Record(11, "late", "x");
  bad_time.time = const_cast<char*>("yesterday");
  KALO_CURCONN b[1] = {Record(20, "b1", "z")};
  static const struct {
    const char* label;
    KALO_CURCONN_SOURCE second;
  } cases[] = {
      {"no name", {nullptr, b, 1}},
      {"empty name: the services' own rows", {"", b, 1}},
      {"the same name twice", {"alpha", b, 1}},
      {"negative count", {"beta", b, -1}},
      {"records missing", {"beta", nullptr, 1}},
      {"malformed time", {"beta", &bad_time, 1}},
  };
  for (const auto& c : cases) {
    // The first source is valid and would empty alpha. If the writer applied it before checking
    // the second, "alpha:a1;" would be gone from the summary.
    KALO_CURCONN_SOURCE sources[2] = {{"alpha", nullptr, 0}, c.second};
    EXPECT_LT(KALOCurConnSyncSources(sources, 2), 0) << c.label;
    EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_INVALID) << c.label;
    EXPECT_EQ(Summary(), "alpha:a1;") << c.label;
  }
  EXPECT_LT(KALOCurConnSyncSources(nullptr, 1), 0);
  EXPECT_LT(KALOCurConnSyncSources(start, -1), 0);
}

TEST_F(ConnlogSourcesTest, AFailingInsertRollsBackEverySource) {
  KALO_CURCONN a[1] = {Record(10, "a1", "x")};
  KALO_CURCONN_SOURCE start[1] = {{"alpha", a, 1}};
  ASSERT_EQ(KALOCurConnSyncSources(start, 1), 1);
  // The trigger lets b1 in and refuses b2. RAISE(ABORT) undoes only the failing statement and
  // leaves the transaction open, so alpha's removal and b1's insert come undone only if the writer
  // rolls back.
  Sql("CREATE TRIGGER refuse BEFORE INSERT ON connections WHEN NEW.descr = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  KALO_CURCONN b[2] = {Record(20, "b1", "ok"), Record(21, "b2", "boom")};
  KALO_CURCONN_SOURCE sources[2] = {{"alpha", nullptr, 0}, {"beta", b, 2}};
  EXPECT_LT(KALOCurConnSyncSources(sources, 2), 0);
  EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_DB);
  EXPECT_EQ(Summary(), "alpha:a1;");
}

TEST_F(ConnlogSourcesTest, NamesAndTextsAreBoundNotSpliced) {
  KALO_CURCONN own = Record(7, "writer", "own");
  ASSERT_EQ(KALOCurConnAdd(&own), 0);
  KALO_CURCONN tricky[1] = {Record(10, "x'); DROP TABLE connections; --", "' OR '1'='1")};
  // Spliced between quotes, this name would turn a match on source into source = '' OR source =
  // '', which also takes the writer's own row.
  KALO_CURCONN_SOURCE sources[1] = {{"' OR source = '", tricky, 1}};
  ASSERT_EQ(KALOCurConnSyncSources(sources, 1), 1);
  // The second sync must find the first one's row by the same literal name: two rows at the end,
  // not three.
  KALO_CURCONN_SOURCE again[1] = {{"' OR source = '", tricky, 1}};
  ASSERT_EQ(KALOCurConnSyncSources(again, 1), 1);
  const std::vector<LogRow> rows = synctest::ReadLogRows(root_.path());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].who, "writer");
  EXPECT_EQ(rows[1].who, "x'); DROP TABLE connections; --");
  EXPECT_EQ(rows[1].descr, "' OR '1'='1");
}

}  // namespace

namespace {

// The sync may be the log's first writer: it makes the log private and with its table, even when it
// stores nothing, so readers find an empty log rather than a database without the table.
TEST(ConnlogSourcesFirstWriterTest, ASyncCreatesAPrivateLogWithItsTable) {
  static const struct {
    const char* label;
    int records;
  } cases[] = {{"one record", 1}, {"no record", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    kalotest::TempRoot root;
    ASSERT_TRUE(root.ok());
    setenv("KALO_ROOT", root.path().c_str(), 1);
    KALO_CURCONN record = Record(10, "a1", "x");
    KALO_CURCONN_SOURCE source = {"alpha", &record, c.records};
    // With a count of 0 the record pointer is still set, but the record must not be stored.
    EXPECT_EQ(KALOCurConnSyncSources(&source, 1), c.records);
    struct stat st;
    ASSERT_EQ(stat(root.Path("var/connlog.db").c_str(), &st), 0);
    // The mask drops the file type and keeps the set-id and sticky bits, so those must be clear as
    // well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    KALO_CURCONN* records = nullptr;
    // An empty log reads as 0 records, where a missing table would be an error.
    EXPECT_EQ(KALOCurConnGet(&records), c.records);
    free(records);
    unsetenv("KALO_ROOT");
  }
}

}  // namespace
