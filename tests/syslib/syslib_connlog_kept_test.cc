// The read connections a process keeps (the connection log's, with its rows, the folded log's, and the
// one of a user's rights): every read answers what the database holds at that moment, whoever changed it
// (another connection of the process, another process, a file renamed over it or removed, another root), and
// each read's block is the caller's own.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kalo/kalo_sys_admin.h"
#include "sql_on.h"
#include "temp_root.h"

namespace {

KALO_CURCONN Record(unsigned int pid, const char* who, const char* descr) {
  return KALO_CURCONN{pid,
                      const_cast<char*>("2026/12/22 09:15:02"),
                      const_cast<char*>("192.0.2.9"),
                      const_cast<char*>(who),
                      const_cast<char*>(descr),
                      KALO_CONN_CIFS};
}

// The log's rows as "pid who descr" texts, or "failed".
std::vector<std::string> Rows() {
  KALO_CURCONN* records = nullptr;
  const int count = KALOCurConnGet(&records);
  if (count < 0) return {"failed"};
  std::vector<std::string> rows;
  for (int i = 0; i < count; ++i) {
    rows.push_back(std::to_string(records[i].pid) + " " + records[i].who + " " + records[i].descr);
  }
  free(records);
  return rows;
}

using Rowset = std::vector<std::string>;

class ConnlogKeptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KALOCurConnKeepRows(1);
    const KALO_CURCONN records[] = {Record(10, "alice", "/a"), Record(11, "bob", "/b")};
    ASSERT_EQ(KALOCurConnAddList(records, 2), 0);
  }
  std::string DbPath() const { return root_.Path("var/connlog.db"); }

  TempRoot root_;
};

TEST_F(ConnlogKeptTest, ChangesOfEveryKindAreSeenAtTheNextRead) {
  ASSERT_EQ(Rows(), (Rowset{"10 alice /a", "11 bob /b"}));
  // Another connection, same size and row count, within the same second.
  SqlOn(DbPath(), "UPDATE connections SET descr = '/c' WHERE pid = 10");
  EXPECT_EQ(Rows(), (Rowset{"10 alice /c", "11 bob /b"}));
  // The library's own writers.
  const KALO_CURCONN more = Record(12, "carol", "/d");
  ASSERT_EQ(KALOCurConnAdd(&more), 0);
  EXPECT_EQ(Rows(), (Rowset{"10 alice /c", "11 bob /b", "12 carol /d"}));
  ASSERT_EQ(KALOCurConnRemove(11), 1);
  EXPECT_EQ(Rows(), (Rowset{"10 alice /c", "12 carol /d"}));
  // Another process.
  const pid_t child = fork();
  if (child == 0) {
    sqlite3* db = nullptr;
    int ok =
        sqlite3_open(DbPath().c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(db, "DELETE FROM connections WHERE pid = 12", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Rows(), (Rowset{"10 alice /c"}));
}

TEST_F(ConnlogKeptTest, AFileRenamedOverTheLogOrRemovedIsSeen) {
  ASSERT_EQ(Rows(), (Rowset{"10 alice /a", "11 bob /b"}));
  // Another database with the same rows but one, as a restore would put it in place.
  const std::string other = root_.Path("var/other.db");
  std::filesystem::copy_file(DbPath(), other);
  SqlOn(other, "UPDATE connections SET user = 'zed' WHERE pid = 11");
  ASSERT_EQ(rename(other.c_str(), DbPath().c_str()), 0);
  EXPECT_EQ(Rows(), (Rowset{"10 alice /a", "11 zed /b"}));
  ASSERT_EQ(unlink(DbPath().c_str()), 0);
  EXPECT_EQ(Rows(), Rowset{});
  const KALO_CURCONN fresh = Record(20, "dave", "/e");
  ASSERT_EQ(KALOCurConnAdd(&fresh), 0);
  EXPECT_EQ(Rows(), (Rowset{"20 dave /e"}));
}

// The bytes of the file at path.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ConnlogKeptTest, AFileWrittenOverInPlaceWithTheSameCountersIsSeen) {
  ASSERT_EQ(Rows(), (Rowset{"10 alice /a", "11 bob /b"}));
  const std::string other = root_.Path("var/other.db");
  std::filesystem::copy_file(DbPath(), other);
  SqlOn(other, "UPDATE connections SET user = 'zed' WHERE pid = 11");
  // The header's change counter (bytes 24-27) and its copy (92-95) as the kept file has them, as a
  // copy of an older backup may: only the file's inode, size or time can tell the change.
  const std::string kept = FileBytes(DbPath());
  std::string bytes = FileBytes(other);
  ASSERT_EQ(bytes.size(), kept.size());
  bytes.replace(24, 4, kept, 24, 4);
  bytes.replace(92, 4, kept, 92, 4);
  ASSERT_NE(bytes, kept);
  struct stat before;
  ASSERT_EQ(stat(DbPath().c_str(), &before), 0);
  {
    std::ofstream out(DbPath(), std::ios::binary | std::ios::trunc);  // as cp writes over a file
    out << bytes;
  }
  struct stat after;
  ASSERT_EQ(stat(DbPath().c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Rows(), (Rowset{"10 alice /a", "11 zed /b"}));
}

TEST_F(ConnlogKeptTest, EachRootAndEachReadHasItsOwnRows) {
  ASSERT_EQ(Rows(), (Rowset{"10 alice /a", "11 bob /b"}));
  {
    TempRoot other;  // points KALO_ROOT at itself
    const KALO_CURCONN record = Record(30, "erin", "/f");
    ASSERT_EQ(KALOCurConnAdd(&record), 0);
    EXPECT_EQ(Rows(), (Rowset{"30 erin /f"}));
  }
  setenv("KALO_ROOT", root_.path().c_str(), 1);
  // A caller that writes into its block changes nothing of the next read.
  KALO_CURCONN* first = nullptr;
  ASSERT_EQ(KALOCurConnGet(&first), 2);
  first[0].who[0] = 'X';
  first[1].pid = 99;
  KALO_CURCONN* second = nullptr;
  ASSERT_EQ(KALOCurConnGet(&second), 2);
  free(first);
  EXPECT_STREQ(second[0].who, "alice");
  EXPECT_EQ(second[1].pid, 11u);
  EXPECT_STREQ(second[1].descr, "/b");
  free(second);
}

// The folded log by who, ascending, as its count and "pid who descr" texts; "no fold" or "failed".
Rowset FoldRows() {
  KALO_CURCONN_FOLD* fold = nullptr;
  long long total = -1;
  const int opened = KALOCurConnFoldOpen(&fold, &total);
  if (opened == 0) return {"no fold"};
  if (opened < 0) return {"failed"};
  Rowset rows = {"total " + std::to_string(total)};
  KALO_CURCONN* records = nullptr;
  const int count = KALOCurConnFoldRead(fold, KALO_FOLD_WHO, 1, 0, 100, &records);
  KALOCurConnFoldClose(fold);
  if (count < 0) return {"failed"};
  for (int i = 0; i < count; ++i) {
    rows.push_back(std::to_string(records[i].pid) + " " + records[i].who + " " + records[i].descr);
  }
  free(records);
  return rows;
}

// A folded log of its own in another root, for a file put in place of the log.
std::string OtherFoldedLog(const TempRoot& root, const KALO_CURCONN& record) {
  std::string path;
  {
    TempRoot other;  // points KALO_ROOT at itself
    if (KALOCurConnAdd(&record) == 0) {
      path = root.Path("var/other.db");
      std::filesystem::copy_file(other.Path("var/connlog.db"), path);
    }
  }
  setenv("KALO_ROOT", root.path().c_str(), 1);
  return path;
}

TEST_F(ConnlogKeptTest, TheFoldedLogSeesEveryChangeAtTheNextRead) {
  ASSERT_EQ(FoldRows(), (Rowset{"total 2", "10 alice /a", "11 bob /b"}));
  const KALO_CURCONN more = Record(12, "carol", "/d");
  ASSERT_EQ(KALOCurConnAdd(&more), 0);
  EXPECT_EQ(FoldRows(), (Rowset{"total 3", "10 alice /a", "11 bob /b", "12 carol /d"}));
  ASSERT_EQ(KALOCurConnRemove(11), 1);
  EXPECT_EQ(FoldRows(), (Rowset{"total 2", "10 alice /a", "12 carol /d"}));
  // Another connection changes the records around the fold: it is stale until a writer folds again.
  SqlOn(DbPath(), "UPDATE connections SET descr = '/c' WHERE pid = 10");
  EXPECT_EQ(FoldRows(), Rowset{"no fold"});
  ASSERT_EQ(KALOCurConnRemove(424242), 0);
  EXPECT_EQ(FoldRows(), (Rowset{"total 2", "10 alice /c", "12 carol /d"}));

  // Another file renamed over the log, then another written over it in place.
  std::string other = OtherFoldedLog(root_, Record(20, "dave", "/e"));
  ASSERT_FALSE(other.empty());
  ASSERT_EQ(rename(other.c_str(), DbPath().c_str()), 0);
  EXPECT_EQ(FoldRows(), (Rowset{"total 1", "20 dave /e"}));
  other = OtherFoldedLog(root_, Record(21, "erin", "/f"));
  ASSERT_FALSE(other.empty());
  {
    std::ofstream out(DbPath(), std::ios::binary | std::ios::trunc);  // as cp writes over a file
    out << FileBytes(other);
  }
  EXPECT_EQ(FoldRows(), (Rowset{"total 1", "21 erin /f"}));

  // A child reads through a connection of its own, however its parent left the kept one.
  KALO_CURCONN_FOLD* held = nullptr;
  long long total = 0;
  ASSERT_EQ(KALOCurConnFoldOpen(&held, &total), 1);
  for (bool holding : {true, false}) {
    const pid_t child = fork();
    if (child == 0) {
      const KALO_CURCONN mine = Record(30, "frank", "/g");
      const bool ok = (holding || KALOCurConnAdd(&mine) == 0) &&
                      FoldRows() == (holding ? Rowset{"total 1", "21 erin /f"}
                                             : Rowset{"total 2", "21 erin /f", "30 frank /g"});
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (holding ? "holding" : "after");
    if (holding) KALOCurConnFoldClose(held);
  }
  EXPECT_EQ(FoldRows(), (Rowset{"total 2", "21 erin /f", "30 frank /g"}));
}

TEST_F(ConnlogKeptTest, ReadersOfTheFoldedLogAtOnceEachReadItWhole) {
  const Rowset expected = {"total 2", "10 alice /a", "11 bob /b"};
  // A second read in the same thread while the first is open.
  KALO_CURCONN_FOLD* first = nullptr;
  long long total = 0;
  ASSERT_EQ(KALOCurConnFoldOpen(&first, &total), 1);
  EXPECT_EQ(FoldRows(), expected);
  KALO_CURCONN* records = nullptr;
  EXPECT_EQ(KALOCurConnFoldRead(first, KALO_FOLD_WHO, 0, 0, 10, &records), 2);
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(records[0].pid, 11u);
  free(records);
  KALOCurConnFoldClose(first);

  // Threads reading at once, one of them on the kept connection at a time.
  std::vector<Rowset> seen[4];
  std::vector<std::thread> threads;
  for (auto& rows : seen) {
    threads.emplace_back([&rows] {
      for (int i = 0; i < 200; ++i) rows.push_back(FoldRows());
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& rows : seen) {
    ASSERT_EQ(rows.size(), 200u);
    for (const Rowset& read : rows) ASSERT_EQ(read, expected);
  }
  EXPECT_EQ(FoldRows(), expected);
}

// A user's rights as "admin disabled", "none" or "failed".
std::string Rights(const char* name) {
  KALO_USER* user = nullptr;
  if (KALOUserGet(name, &user) != 0) return "failed";
  if (user == nullptr) return "none";
  std::string rights = std::to_string(user->is_admin) + " " + std::to_string(user->disabled);
  KALOUserFree(user);
  return rights;
}

TEST(KeptUserConnectionTest, RightsAreReadAfreshOnEveryCall) {
  TempRoot root;
  const std::string path = root.Path("etc/users.db");
  EXPECT_EQ(Rights("alice"), "none") << "no database yet";
  ASSERT_EQ(KALOUserAdd("alice", 1, nullptr), 0);
  EXPECT_EQ(Rights("alice"), "1 0");
  SqlOn(path, "UPDATE users SET admin = 0, disabled = 1 WHERE name = 'alice'");
  EXPECT_EQ(Rights("alice"), "0 1");
  const std::string other = root.Path("etc/other.db");
  std::filesystem::copy_file(path, other);
  SqlOn(other, "UPDATE users SET admin = 1, disabled = 0 WHERE name = 'alice'");
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(Rights("alice"), "1 0");
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(Rights("alice"), "none");
  ASSERT_EQ(KALOUserAdd("alice", 0, nullptr), 0);
  EXPECT_EQ(Rights("alice"), "0 0");
}

}  // namespace
