// Reading the folded connection log (kalo_sys.h): one read transaction from open to close, so that the
// count and every page come from one state of the log, and a page read through the index of its key
// and direction from the block it begins in. The SQL texts are put together from the fixed column names of
// the orders only; values are bound.
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "connlog_blocks.h"
#include "connlog_fold.h"
#include "db.h"
#include "err.h"
#include "kalo/kalo_sys.h"
#include "record_block.h"
#include "root.h"

struct KaloCurConnFold {
  kalosys::Db db;  // null: there is no log
  bool reading = false;
  bool by_owner = false;  // only the rows of owner
  std::string owner;
  kalosys::Stmt matching;  // the read KALOCurConnFoldMatchStart began
  bool matching_done = false;
  // The last page's read, kept where it stopped: a read of the rows that follow in the same order
  // (a report's, a stretch at a time) steps on instead of seeking again.
  kalosys::Stmt paging;
  int paging_order = -1;
  long long paging_next = -1;
};

namespace {

using kalosys::RecordBlockBuilder;
using kalosys::Stmt;

RecordBlockBuilder::Text Blob(sqlite3_stmt* s, int column) {
  const void* data = sqlite3_column_blob(s, column);
  const int size = sqlite3_column_bytes(s, column);
  return {static_cast<const char*>(data), data != nullptr && size > 0 ? static_cast<size_t>(size) : 0};
}

int StartReading(KaloCurConnFold* fold) {
  // Pages and reports step through an index in order and the kernel caches the file: a small page
  // cache keeps a call's memory the same at any size of the log.
  if (kalosys::DbExec(fold->db.get(), "PRAGMA cache_size = -256") != 0 ||
      kalosys::DbExec(fold->db.get(), "BEGIN") != 0) {
    return -1;
  }
  fold->reading = true;
  return 0;
}

int Open(KALO_CURCONN_FOLD** out, long long* total) {
  auto fold = std::make_unique<KaloCurConnFold>();
  const int opened = kalosys::DbOpenRead(kalosys::RootPath("var/connlog.db"), &fold->db);
  if (opened < 0) return -1;
  if (opened > 0) {
    if (StartReading(fold.get()) != 0) return -1;
    Stmt probe, count;
    // The schema's read starts the snapshot; a log without the table keeps no fold.
    if (probe.Prepare(fold->db.get(),
                      "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'fold_state'") != 0)
      return -1;
    int rc = sqlite3_step(probe.get());
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
    Stmt version;
    if (version.Prepare(fold->db.get(), "PRAGMA user_version") != 0) return -1;
    rc = sqlite3_step(version.get());
    if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
    if (sqlite3_column_int(version.get(), 0) != kalosys::kFoldVersion) return 0;
    if (count.Prepare(fold->db.get(), "SELECT rows, stale FROM fold_state") != 0) return -1;
    rc = sqlite3_step(count.get());
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
    // Records changed around the fold: the caller reads them instead.
    if (sqlite3_column_int(count.get(), 1) != 0) return 0;
    *total = sqlite3_column_int64(count.get(), 0);
  }
  *out = fold.release();
  return 1;
}

// Steps select to its end, or for at most most rows, *done telling which.
int ReadRows(sqlite3_stmt* select, size_t guess, KALO_CURCONN** rows, size_t most = SIZE_MAX,
             bool* done = nullptr) {
  RecordBlockBuilder builder;
  // Room enough for a row's texts at once: a report reads one block after another, and blocks that
  // each grow as they fill leave the heap in pieces no later block fits.
  builder.Reserve(guess, guess * 256);
  for (size_t read = 0; read < most; ++read) {
    const int rc = sqlite3_step(select);
    if (rc == SQLITE_DONE) {
      if (done != nullptr) *done = true;
      break;
    }
    if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
    sqlite3_stmt* s = select;
    if (!builder.Add(static_cast<unsigned int>(sqlite3_column_int64(s, 0)), sqlite3_column_int(s, 5),
                     Blob(s, 1), Blob(s, 2), Blob(s, 3), Blob(s, 4))) {
      return -1;
    }
  }
  return builder.Finish(rows);
}

// A page of one user's rows, through the index of owner and order: a user's rows are few enough to
// step over.
int ReadOwned(KALO_CURCONN_FOLD* fold, int order, long long start, int count, KALO_CURCONN** rows) {
  const std::string column = kalosys::kOrderColumns[order];
  const std::string sql =
      "SELECT pid, time, client, who, descr, code FROM folded WHERE owner = ? ORDER BY owner, " + column +
      ", place LIMIT ? OFFSET ?";
  Stmt select;
  if (select.Prepare(fold->db.get(), sql.c_str()) != 0) return -1;
  int rc = sqlite3_bind_blob(select.get(), 1, fold->owner.data(), static_cast<int>(fold->owner.size()),
                             SQLITE_STATIC);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(select.get(), 2, count);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(select.get(), 3, start);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  return ReadRows(select.get(), static_cast<size_t>(count), rows);
}

// Prepares fold->paging at row start of order: a seek to the block the row is in, the rows before it
// there stepped over.
int SeekPage(KALO_CURCONN_FOLD* fold, int order, long long start) {
  std::string block_key, block_place;
  sqlite3_int64 skip = 0;
  if (kalosys::FindBlock(fold->db.get(), order, start, &block_key, &block_place, &skip) != 0) return -1;
  const std::string column = kalosys::kOrderColumns[order];
  const std::string sql = "SELECT pid, time, client, who, descr, code FROM folded WHERE (" + column +
                          ", place) >= (?, ?) ORDER BY " + column + ", place LIMIT -1 OFFSET ?";
  if (fold->paging.Prepare(fold->db.get(), sql.c_str()) != 0) return -1;
  sqlite3_stmt* s = fold->paging.get();
  int rc = sqlite3_bind_blob(s, 1, block_key.data(), static_cast<int>(block_key.size()), SQLITE_TRANSIENT);
  if (rc == SQLITE_OK)
    rc = sqlite3_bind_blob(s, 2, block_place.data(), static_cast<int>(block_place.size()), SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 3, skip);
  return rc == SQLITE_OK ? 0 : KALO_FAIL_DB(rc);
}

// The page from the block it begins in: a seek to the block's first row, then at most a few blocks'
// worth of rows stepped over; or, where the last read stopped at start, on from there.
int Read(KALO_CURCONN_FOLD* fold, int key, int ascending, long long start, int count, KALO_CURCONN** rows) {
  if (fold->db.get() == nullptr || count == 0) return 0;
  const int order = key * 2 + (ascending != 0 ? 0 : 1);
  if (fold->by_owner) return ReadOwned(fold, order, start, count, rows);
  if (fold->paging.get() == nullptr || fold->paging_order != order || fold->paging_next != start) {
    fold->paging_order = -1;
    if (SeekPage(fold, order, start) != 0) return -1;
  }
  bool done = false;
  const int got =
      ReadRows(fold->paging.get(), static_cast<size_t>(count), rows, static_cast<size_t>(count), &done);
  if (got < 0 || done) {
    fold->paging_order = -1;
    return got;
  }
  fold->paging_order = order;
  fold->paging_next = start + got;
  return got;
}

int KeepOwner(KALO_CURCONN_FOLD* fold, const char* owner_key, long long* total) {
  fold->by_owner = true;
  fold->owner = owner_key;
  *total = 0;
  if (fold->db.get() == nullptr) return 0;
  Stmt count;
  if (count.Prepare(fold->db.get(), "SELECT count(*) FROM folded WHERE owner = ?") != 0) return -1;
  int rc = sqlite3_bind_blob(count.get(), 1, fold->owner.data(), static_cast<int>(fold->owner.size()),
                             SQLITE_STATIC);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  rc = sqlite3_step(count.get());
  if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
  *total = sqlite3_column_int64(count.get(), 0);
  return 0;
}

// The search steps through the search texts alone (NULs between a row's texts, so that no match
// spans two) and reads only the rows it keeps.
int ReadMatching(KALO_CURCONN_FOLD* fold, const char* upper_query, KALO_CURCONN** rows) {
  if (fold->db.get() == nullptr) return 0;
  Stmt select;
  if (select.Prepare(
          fold->db.get(),
          "SELECT f.pid, f.time, f.client, f.who, f.descr, f.code FROM fold_search s"
          " JOIN folded f ON f.id = s.id WHERE s.unread != 0 OR instr(s.search, ?) > 0 ORDER BY f.place") !=
      0)
    return -1;
  const int rc =
      sqlite3_bind_blob(select.get(), 1, upper_query, static_cast<int>(strlen(upper_query)), SQLITE_STATIC);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  return ReadRows(select.get(), 256, rows);
}

// The candidates stepped through as ReadMatching steps them, each row looked up by its number. In an
// order, only the first most are kept while SQLite orders them.
int MatchStart(KALO_CURCONN_FOLD* fold, const char* upper_query, int key, int ascending, long long most) {
  fold->matching_done = true;
  if (fold->db.get() == nullptr) return 0;
  std::string sql =
      "SELECT f.pid, f.time, f.client, f.who, f.descr, f.code FROM fold_search s CROSS JOIN folded f"
      " ON f.id = s.id WHERE s.unread != 0 OR instr(s.search, ?1) > 0";
  if (key >= 0) {
    sql += std::string(" ORDER BY f.") + kalosys::kOrderColumns[key * 2 + (ascending != 0 ? 0 : 1)] +
           ", f.place LIMIT ?2";
  }
  if (fold->matching.Prepare(fold->db.get(), sql.c_str()) != 0) return -1;
  sqlite3_stmt* s = fold->matching.get();
  int rc = sqlite3_bind_blob(s, 1, upper_query, static_cast<int>(strlen(upper_query)), SQLITE_TRANSIENT);
  if (rc == SQLITE_OK && key >= 0) rc = sqlite3_bind_int64(s, 2, most < 0 ? -1 : most);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  fold->matching_done = false;
  return 0;
}

int MatchNext(KALO_CURCONN_FOLD* fold, int count, KALO_CURCONN** rows) {
  if (fold->matching_done || fold->matching.get() == nullptr || count == 0) return 0;
  const size_t most = static_cast<size_t>(count);
  return ReadRows(fold->matching.get(), std::min<size_t>(most, 1024), rows, most, &fold->matching_done);
}

}  // namespace

extern "C" int KALOCurConnFoldMatchStart(KALO_CURCONN_FOLD* fold, const char* upper_query, int key,
                                         int ascending, long long most) {
  if (fold == nullptr || upper_query == nullptr || key < -1 || key > KALO_FOLD_TYPE)
    return KALO_FAIL(ORVEX_ERR_INVALID);
  return kalosys::NoThrow([&] { return MatchStart(fold, upper_query, key, ascending, most); });
}

extern "C" int KALOCurConnFoldMatchNext(KALO_CURCONN_FOLD* fold, int count, KALO_CURCONN** rows) {
  if (fold == nullptr || rows == nullptr || count < 0) return KALO_FAIL(ORVEX_ERR_INVALID);
  *rows = nullptr;
  return kalosys::NoThrow([&] { return MatchNext(fold, count, rows); });
}

extern "C" int KALOCurConnFoldOpen(KALO_CURCONN_FOLD** fold, long long* total) {
  if (fold == nullptr || total == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  *fold = nullptr;
  *total = 0;
  return kalosys::NoThrow([&] { return Open(fold, total); });
}

extern "C" int KALOCurConnFoldRead(KALO_CURCONN_FOLD* fold, int key, int ascending, long long start,
                                   int count, KALO_CURCONN** rows) {
  if (fold == nullptr || rows == nullptr || key < 0 || key > KALO_FOLD_TYPE || start < 0 || count < 0)
    return KALO_FAIL(ORVEX_ERR_INVALID);
  *rows = nullptr;
  return kalosys::NoThrow([&] { return Read(fold, key, ascending, start, count, rows); });
}

extern "C" int KALOCurConnFoldKeepOwner(KALO_CURCONN_FOLD* fold, const char* owner_key, long long* total) {
  if (fold == nullptr || owner_key == nullptr || total == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  return kalosys::NoThrow([&] { return KeepOwner(fold, owner_key, total); });
}

extern "C" int KALOCurConnFoldReadMatching(KALO_CURCONN_FOLD* fold, const char* upper_query,
                                           KALO_CURCONN** rows) {
  if (fold == nullptr || upper_query == nullptr || rows == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  *rows = nullptr;
  return kalosys::NoThrow([&] { return ReadMatching(fold, upper_query, rows); });
}

extern "C" void KALOCurConnFoldClose(KALO_CURCONN_FOLD* fold) {
  if (fold == nullptr) return;
  if (fold->reading) sqlite3_exec(fold->db.get(), "COMMIT", nullptr, nullptr, nullptr);
  delete fold;
}
