// The folded log the writers keep against the fold the module does itself on the records: after every
// kind of writer call, on generated logs full of ties (shared pids, pid 0, NFS rows of one process
// from several addresses, equal and empty texts, "root" shown as "admin", web sessions that tie with
// service rows), "list", "list_by_user" and "download" answer byte for byte what they answer on a copy
// of the same log without its fold, for every key, both directions and pages at the start, in the
// middle, past the end and unbounded.
#include <gtest/gtest.h>
#include <json/writer.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "kalo/kalo_sys_admin.h"
#include "methods/handlers.h"
#include "recording_host.h"
#include "session_line.h"
#include "temp_root.h"

namespace {

struct Row {
  unsigned int pid;
  std::string time, from, who, descr;
  int type;
};

std::vector<KALO_CURCONN> Records(std::vector<Row>& rows) {
  std::vector<KALO_CURCONN> records;
  for (Row& r : rows) {
    records.push_back({r.pid, &r.time[0], &r.from[0], &r.who[0], &r.descr[0], r.type});
  }
  return records;
}

template <typename T>
const T& Pick(std::mt19937& random, const std::vector<T>& items) {
  return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(random)];
}

std::vector<Row> RandomRows(std::mt19937& random, size_t count) {
  static const std::vector<std::string> kTimes = {"2026/12/22 09:15:02", "2026/12/22 09:15:03",
                                                  "2025/01/01 00:00:00"};
  static const std::vector<std::string> kFrom = {"192.168.1.20", "192.168.1.2", "10.0.0.1", ""};
  static const std::vector<std::string> kWho = {"root",          "admin", "anna", "Anna",
                                                "j\xc3\xbcrgen", "",      "b\xff"};
  // "b\xff" and "\xff\xfe" are no UTF-8: the library cannot upper-case them for a search.
  static const std::vector<std::string> kDescr = {
      "projects", "projects archive 2026", "projects archive 2025", "Firefox on Linux", "\xe5\x86\x99", "",
      "\xff\xfe"};
  static const std::vector<int> kTypes = {
      KALO_CONN_CIFS, KALO_CONN_NFS, KALO_CONN_NFS, KALO_CONN_HTTP, KALO_CONN_SSH, 6, 99};
  std::vector<Row> rows;
  for (size_t i = 0; i < count; ++i) {
    rows.push_back({std::uniform_int_distribution<unsigned int>(0, 6)(random), Pick(random, kTimes),
                    Pick(random, kFrom), Pick(random, kWho), Pick(random, kDescr), Pick(random, kTypes)});
  }
  return rows;
}

std::string Text(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

class FoldListingTest : public ::testing::Test {
 protected:
  // Pages at the start, in the middle, past the end and unbounded; {start, limit}.
  static inline const std::vector<std::array<int, 2>> kPages = {{0, 4},  {0, 1},  {3, 5},    {9, 7},
                                                                {2, -1}, {-2, 5}, {1000, 5}, {0, -1}};

  void SetUp() override {
    ASSERT_TRUE(folded_.ok() && plain_.ok());
    std::string sessions;
    const char* users[] = {"anna", "admin", "zoe"};
    const char* clients[] = {"192.168.1.20", "10.0.0.1", "::1"};
    for (int i = 0; i < 3; ++i) {
      sessions += kalotest::SessionLine(std::string(32, static_cast<char>('a' + i)), users[i], clients[i]);
    }
    session_file_ = folded_.Path("run/sessions");
    ASSERT_TRUE(folded_.WriteFile("run/sessions", sessions, 0600));
    Use(folded_);
  }

  void Use(const kalotest::TempRoot& root) { setenv("KALO_ROOT", root.path().c_str(), 1); }

  // The folded log's copy without its fold, as an older version left it.
  void CopyWithoutFold() {
    ASSERT_TRUE(plain_.WriteFile("var/connlog.db", folded_.ReadFile("var/connlog.db"), 0600));
    const std::string to = plain_.Path("var/connlog.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(to.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "DROP TRIGGER fold_stale_insert; DROP TRIGGER fold_stale_delete;"
                           " DROP TRIGGER fold_stale_update; DROP TABLE folded; DROP TABLE fold_state",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }

  std::string Answer(void (*handler)(KALO::APIRequest*, KALO::APIResponse*), const std::string& user,
                     const std::vector<std::pair<std::string, Json::Value>>& params) {
    kalohost::CallContext context = kalotest::AdminContext();
    context.user = user;
    context.session_file = session_file_;
    kalotest::RecordingRequest request(context);
    for (const auto& param : params) request.SetParam(param.first, param.second);
    kalotest::RecordingResponse response;
    std::string out = kalotest::CaptureStdout([&] { handler(&request, &response); });
    if (response.answers.empty()) return out;
    Json::Value data = response.answers.back().data;
    if (data.isObject()) data.removeMember("systime");
    return std::to_string(response.code()) + " " + Text(data) + out;
  }

  // Every listing of both roots; the first difference fails the test with the call that shows it.
  void ExpectSameAnswers(const std::string& round, const std::vector<std::array<int, 2>>& pages = kPages) {
    CopyWithoutFold();
    static const char* kKeys[] = {"time", "who", "from", "descr", "type"};
    static const char* kDirections[] = {"ASC", "DESC"};
    for (const char* key : kKeys) {
      for (const char* direction : kDirections) {
        for (const auto& page : pages) {
          const std::vector<std::pair<std::string, Json::Value>> params = {
              {"sort_by", key}, {"sort_direction", direction}, {"start", page[0]}, {"limit", page[1]}};
          const std::string call = round + " " + key + " " + direction + " " + std::to_string(page[0]) + "+" +
                                   std::to_string(page[1]);
          for (auto handler : {CurrentConnectionEnum, CurrentConnectionEnumByUser}) {
            Use(folded_);
            const std::string folded = Answer(handler, "anna", params);
            Use(plain_);
            const std::string plain = Answer(handler, "anna", params);
            ASSERT_EQ(folded, plain) << call;
          }
          // Another user's name in other letter case, and a caller the host cannot name.
          for (const char* user : {"ADMIN", ""}) {
            Use(folded_);
            const std::string folded = Answer(CurrentConnectionEnumByUser, user, params);
            Use(plain_);
            const std::string plain = Answer(CurrentConnectionEnumByUser, user, params);
            ASSERT_EQ(folded, plain) << call << " user " << user;
          }
        }
        // Searches that match in one text, across a joined description's ", ", only beyond ASCII, only
        // in a text the library cannot read, and nowhere.
        for (const char* filter :
             {"proj", "ANNA", "s, p", ", ", "\xc3\x9c", "HTTP", "12/22 09", "zz", "\xff"}) {
          for (const auto& page : {std::array<int, 2>{0, 5}, std::array<int, 2>{2, -1}}) {
            const std::vector<std::pair<std::string, Json::Value>> params = {{"sort_by", key},
                                                                             {"sort_direction", direction},
                                                                             {"start", page[0]},
                                                                             {"limit", page[1]},
                                                                             {"filter", filter}};
            Use(folded_);
            const std::string folded = Answer(CurrentConnectionEnum, "admin", params);
            Use(plain_);
            const std::string plain = Answer(CurrentConnectionEnum, "admin", params);
            ASSERT_EQ(folded, plain) << round << " filter " << filter << " " << key << " " << direction;
          }
        }
        // Reports with and without a search; a long one is read a stretch at a time.
        for (const char* filter : {"proj", ""}) {
          const std::vector<std::pair<std::string, Json::Value>> params = {
              {"sort_by", key}, {"sort_direction", direction}, {"filter", filter}};
          Use(folded_);
          const std::string folded = Answer(CurrentConnectionDownload, "admin", params);
          Use(plain_);
          const std::string plain = Answer(CurrentConnectionDownload, "admin", params);
          ASSERT_EQ(folded, plain) << round << " download " << filter << " " << key << " " << direction;
        }
      }
    }
    Use(folded_);
  }

  kalotest::TempRoot folded_;
  kalotest::TempRoot plain_;
  std::string session_file_;
};

TEST_F(FoldListingTest, EveryWriterKeepsTheFoldTheModuleWouldMake) {
  std::mt19937 random(20261225);
  for (int round = 0; round < 6; ++round) {
    std::vector<Row> added = RandomRows(random, 12);
    std::vector<KALO_CURCONN> records = Records(added);
    ASSERT_EQ(KALOCurConnAddList(records.data(), static_cast<int>(records.size())), 0);
    ExpectSameAnswers("add " + std::to_string(round));
    if (HasFatalFailure()) return;

    std::vector<Row> smb = RandomRows(random, 6), nfs = RandomRows(random, 5);
    std::vector<KALO_CURCONN> smb_records = Records(smb), nfs_records = Records(nfs);
    const KALO_CURCONN_SOURCE sources[] = {{"smb", smb_records.data(), static_cast<int>(smb_records.size())},
                                           {"nfs", nfs_records.data(), static_cast<int>(nfs_records.size())}};
    ASSERT_EQ(KALOCurConnSyncSources(sources, 2), 11);
    ExpectSameAnswers("sync " + std::to_string(round));
    if (HasFatalFailure()) return;

    // A process's rows gone, then a source's: the rows left fold again.
    ASSERT_GE(KALOCurConnRemove(static_cast<unsigned int>(round % 7)), 0);
    ExpectSameAnswers("remove " + std::to_string(round));
    if (HasFatalFailure()) return;
    ASSERT_EQ(KALOCurConnSyncSource("smb", nullptr, 0), 0);
    ExpectSameAnswers("empty source " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

// Logs long enough that every order is cut into many blocks, which the writers then grow, cut and
// empty: a page anywhere starts at its own row.
TEST_F(FoldListingTest, PagesAnywhereInALogOfManyBlocks) {
  std::mt19937 random(99);
  const auto add = [&random](size_t count, unsigned int pids) {
    std::vector<Row> rows = RandomRows(random, count);
    for (Row& row : rows)
      row.pid = row.pid == 0 ? 0 : std::uniform_int_distribution<unsigned int>(1, pids)(random);
    std::vector<KALO_CURCONN> records = Records(rows);
    return KALOCurConnAddList(records.data(), static_cast<int>(records.size()));
  };
  const std::vector<std::array<int, 2>> pages = {{0, 3},   {255, 4},   {256, 2},
                                                 {700, 9}, {1021, 50}, {1790, 20}};
  ASSERT_EQ(add(2400, 1500), 0);
  ExpectSameAnswers("folded whole", pages);
  if (HasFatalFailure()) return;
  // A whole fold numbers its rows in time order, so that the time index walks the table in order.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(folded_.Path("var/connlog.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* out_of_order = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT count(*) FROM folded a JOIN folded b ON b.id = a.id + 1"
                               " WHERE b.time < a.time OR (b.time = a.time AND b.place < a.place)",
                               -1, &out_of_order, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(out_of_order), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(out_of_order, 0), 0);
  sqlite3_finalize(out_of_order);
  sqlite3_close(db);
  // Batches small enough to be counted row by row: blocks grow past their bound and are cut.
  for (int batch = 0; batch < 6; ++batch) ASSERT_EQ(add(150, 3000), 0);
  ExpectSameAnswers("grown", pages);
  if (HasFatalFailure()) return;
  for (unsigned int pid = 1; pid <= 1500; pid += 2) ASSERT_GE(KALOCurConnRemove(pid), 0);
  ASSERT_GE(KALOCurConnRemove(0), 0);
  ExpectSameAnswers("emptied", pages);
}

// A log an older version wrote (records, no fold) is read by the module itself until a writer folds
// it; the writer's fold answers the same.
TEST_F(FoldListingTest, AWriterFoldsAnOlderLog) {
  std::mt19937 random(7);
  std::vector<Row> rows = RandomRows(random, 40);
  std::vector<KALO_CURCONN> records = Records(rows);
  ASSERT_EQ(KALOCurConnAddList(records.data(), static_cast<int>(records.size())), 0);
  CopyWithoutFold();
  // The folded root becomes the older log; the plain one keeps it for comparison.
  ASSERT_TRUE(folded_.WriteFile("var/connlog.db", plain_.ReadFile("var/connlog.db"), 0600));
  KALO_CURCONN_FOLD* fold = nullptr;
  long long total = -1;
  EXPECT_EQ(KALOCurConnFoldOpen(&fold, &total), 0);
  EXPECT_EQ(fold, nullptr);
  // Removing a process the log does not hold changes no record, but opens the log for writing.
  ASSERT_EQ(KALOCurConnRemove(424242), 0);
  ASSERT_EQ(KALOCurConnFoldOpen(&fold, &total), 1);
  KALOCurConnFoldClose(fold);
  EXPECT_GT(total, 0);
  ExpectSameAnswers("after the fold");
}

// The root service folds an older log at its start; a root without a log is left without one.
TEST_F(FoldListingTest, TheRootSideFoldsAnOlderLogAndMakesNone) {
  ASSERT_EQ(KALOCurConnFoldLog(), 0);
  EXPECT_NE(access(folded_.Path("var/connlog.db").c_str(), F_OK), 0);
  std::mt19937 random(3);
  std::vector<Row> rows = RandomRows(random, 20);
  std::vector<KALO_CURCONN> records = Records(rows);
  ASSERT_EQ(KALOCurConnAddList(records.data(), static_cast<int>(records.size())), 0);
  CopyWithoutFold();
  ASSERT_TRUE(folded_.WriteFile("var/connlog.db", plain_.ReadFile("var/connlog.db"), 0600));
  KALO_CURCONN_FOLD* fold = nullptr;
  long long total = 0;
  ASSERT_EQ(KALOCurConnFoldOpen(&fold, &total), 0);
  ASSERT_EQ(KALOCurConnFoldLog(), 0);
  ASSERT_EQ(KALOCurConnFoldOpen(&fold, &total), 1);
  KALOCurConnFoldClose(fold);
  ExpectSameAnswers("folded at the start");
}

// Records changed around the library (a service's own SQL, an older writer) leave the fold stale, and
// a fold of another layout is none: it is not read until the next writer has folded the records again.
TEST_F(FoldListingTest, RecordsChangedAroundTheWritersAreFoldedAgain) {
  std::mt19937 random(11);
  std::vector<Row> rows = RandomRows(random, 30);
  std::vector<KALO_CURCONN> records = Records(rows);
  ASSERT_EQ(KALOCurConnAddList(records.data(), static_cast<int>(records.size())), 0);
  static const char* kChanges[] = {
      ("INSERT INTO connections(pid, time, client, user, descr, type) VALUES(3, '2026/12/22 09:15:02', "
       "'10.0.0.1', 'zed', 'sideways', 4)"),
      "DELETE FROM connections WHERE pid = 2", "UPDATE connections SET descr = 'renamed' WHERE pid = 5",
      // A fold of another layout, as another version of the library left it.
      "PRAGMA user_version = 7"};
  for (const char* change : kChanges) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(folded_.Path("var/connlog.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, change, nullptr, nullptr, nullptr), SQLITE_OK) << change;
    sqlite3_close(db);
    KALO_CURCONN_FOLD* fold = nullptr;
    long long total = 0;
    EXPECT_EQ(KALOCurConnFoldOpen(&fold, &total), 0) << change;
    ExpectSameAnswers(change);
    if (HasFatalFailure()) return;
    ASSERT_EQ(KALOCurConnRemove(424242), 0);
    ASSERT_EQ(KALOCurConnFoldOpen(&fold, &total), 1) << change;
    KALOCurConnFoldClose(fold);
    ExpectSameAnswers(std::string("refolded after ") + change);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
