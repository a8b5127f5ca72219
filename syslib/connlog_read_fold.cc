// Reading the folded connection log (kalo_sys.h): one read transaction from open to close, so that the
// count and every page come from one state of the log, and a page read through the index of its key
// and direction from the block it begins in. The SQL texts are put together from the fixed column names of
// the orders only; values are bound.
//
// A long-lived process (the FastCGI host) reads through one connection it keeps with its prepared
// statements (kept_db.h: a file replaced or written over, another root or a fork opens it afresh), so a
// call neither opens the file nor parses its schema and SQL again. One reader at a time holds it, from
// open to close; a reader that finds it taken (another thread) opens a connection of its own, as every
// reader did before. A statement is reset as soon as its rows are read (a page's read, which a report
// goes on with, and a search's, at close), so the transaction's COMMIT finds none running; a failed
// call closes the kept connection, since it may be left in any state.
// A fold is closed on the thread that opened it (the lock it holds is that thread's).
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "connlog_blocks.h"
#include "connlog_fold.h"
#include "db.h"
#include "err.h"
#include "kalo/kalo_sys.h"
#include "kept_db.h"
#include "record_block.h"
#include "root.h"

namespace {

// The kept connection's statement slots; a page's slot is kPageSlot or kOwnedSlot plus its order.
enum Slot {
  kBeginSlot,
  kCommitSlot,
  kProbeSlot,
  kVersionSlot,
  kStateSlot,
  kBlocksSlot,
  kOwnerCountSlot,
  kMatchingSlot,
  kPageSlot,
  kOwnedSlot = kPageSlot + kalosys::kFoldOrders,
  kSlotsUsed = kOwnedSlot + kalosys::kFoldOrders,
};
static_assert(kSlotsUsed <= kalosys::KeptConnection::kStatements, "the kept connection has too few slots");

std::mutex kept_mutex;
// A thread that holds the kept connection and opens a second fold gets a connection of its own: a
// mutex may not be tried by its owner.
thread_local bool holding_kept = false;
// Never destroyed: readers may run while the process exits.
kalosys::KeptConnection* const kept_connection = new kalosys::KeptConnection();

}  // namespace

struct KaloCurConnFold {
  // Held from open to close while kept is the connection read through.
  std::unique_lock<std::mutex> kept_lock;
  kalosys::KeptConnection* kept = nullptr;
  kalosys::Db own;        // the connection of this reader's own, when the kept one was taken
  sqlite3* db = nullptr;  // null: there is no log
  bool reading = false;
  bool failed = false;
  bool by_owner = false;  // only the rows of owner
  std::string owner;
  // The read KALOCurConnFoldMatchStart began, prepared for this reader alone.
  kalosys::Stmt matching;
  bool matching_done = false;
  // The last page's read, left where it stopped: a read of the rows that follow in the same order (a
  // report's, a stretch at a time) steps on instead of seeking again. Reset at close, so that the
  // COMMIT finds no statement running.
  sqlite3_stmt* paging = nullptr;
  kalosys::Stmt paging_own;
  int paging_order = -1;
  long long paging_next = -1;

  ~KaloCurConnFold() {
    if (paging != nullptr) sqlite3_reset(paging);
    if (matching.get() != nullptr) sqlite3_reset(matching.get());
    if (reading) {
      sqlite3_stmt* commit = kept != nullptr ? kept->Statement(kCommitSlot, "COMMIT") : nullptr;
      int rc;
      if (commit != nullptr) {
        rc = sqlite3_step(commit);
        sqlite3_reset(commit);
      } else {
        rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      }
      if (rc != SQLITE_DONE && rc != SQLITE_OK) failed = true;
    }
    if (kept != nullptr) {
      if (failed) kept->Close();
      holding_kept = false;
    }
  }

  // The statement of sql: the kept connection's in slot, or one prepared into own. Null with the
  // error set. The caller resets a kept one (StatementReset) before the next use.
  sqlite3_stmt* Statement(int slot, const char* sql, kalosys::Stmt* own_stmt) {
    if (kept != nullptr) return kept->Statement(slot, sql);
    return own_stmt->Prepare(db, sql) == 0 ? own_stmt->get() : nullptr;
  }
};

namespace {

using kalosys::RecordBlockBuilder;
using kalosys::StatementReset;
using kalosys::Stmt;

RecordBlockBuilder::Text Blob(sqlite3_stmt* s, int column) {
  const void* data = sqlite3_column_blob(s, column);
  const int size = sqlite3_column_bytes(s, column);
  return {static_cast<const char*>(data), data != nullptr && size > 0 ? static_cast<size_t>(size) : 0};
}

// Pages and reports step through an index in order and the kernel caches the file: a small page cache
// keeps a call's memory the same at any size of the log. 1, or -1 with the error set.
int SmallCache(sqlite3* db) { return kalosys::DbExec(db, "PRAGMA cache_size = -256") == 0 ? 1 : -1; }

// Takes the kept connection when no other reader holds it, else opens one of the reader's own: 1, or 0
// for no log, or -1 with the error set.
int Connect(KaloCurConnFold* fold, const std::string& path) {
  std::unique_lock<std::mutex> lock;
  if (!holding_kept) lock = std::unique_lock<std::mutex>(kept_mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    const int opened = kalosys::DbOpenRead(path, &fold->own);
    fold->db = fold->own.get();
    return opened > 0 ? SmallCache(fold->db) : opened;
  }
  bool reopened = false;
  off_t size = 0;
  const int state = kept_connection->Use(path, &reopened, &size);
  if (state <= 0) return state;
  if (reopened && SmallCache(kept_connection->db()) < 0) {
    kept_connection->Close();
    return -1;
  }
  fold->kept_lock = std::move(lock);
  fold->kept = kept_connection;
  holding_kept = true;
  fold->db = kept_connection->db();
  return 1;
}

// Steps a statement to its first row: 1 for a row, 0 for none, -1 with the error set.
int StepOnce(sqlite3_stmt* stmt) {
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return 1;
  if (rc == SQLITE_DONE) return 0;
  return KALO_FAIL_DB(rc);
}

int Begin(KaloCurConnFold* fold, long long* total) {
  Stmt begin_own, probe_own, version_own, state_own;
  sqlite3_stmt* begin = fold->Statement(kBeginSlot, "BEGIN", &begin_own);
  if (begin == nullptr) return -1;
  {
    const StatementReset reset(begin);
    if (StepOnce(begin) < 0) return -1;
  }
  fold->reading = true;
  // The schema's read starts the snapshot; a log without the table keeps no fold.
  sqlite3_stmt* probe = fold->Statement(
      kProbeSlot, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'fold_state'", &probe_own);
  if (probe == nullptr) return -1;
  {
    const StatementReset reset(probe);
    const int found = StepOnce(probe);
    if (found <= 0) return found;
  }
  sqlite3_stmt* version = fold->Statement(kVersionSlot, "PRAGMA user_version", &version_own);
  if (version == nullptr) return -1;
  {
    const StatementReset reset(version);
    const int found = StepOnce(version);
    if (found <= 0) return found < 0 ? -1 : KALO_FAIL_DB(SQLITE_ERROR);
    if (sqlite3_column_int(version, 0) != kalosys::kFoldVersion) return 0;
  }
  sqlite3_stmt* state = fold->Statement(kStateSlot, "SELECT rows, stale FROM fold_state", &state_own);
  if (state == nullptr) return -1;
  const StatementReset reset(state);
  const int found = StepOnce(state);
  if (found <= 0) return found;
  // Records changed around the fold: the caller reads them instead.
  if (sqlite3_column_int(state, 1) != 0) return 0;
  *total = sqlite3_column_int64(state, 0);
  return 1;
}

int Open(KALO_CURCONN_FOLD** out, long long* total) {
  auto fold = std::make_unique<KaloCurConnFold>();
  const int opened = Connect(fold.get(), kalosys::RootPath("var/connlog.db"));
  if (opened < 0) return -1;
  if (opened > 0) {
    const int begun = Begin(fold.get(), total);
    if (begun <= 0) {
      fold->failed = begun < 0;
      return begun;
    }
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
  Stmt own;
  sqlite3_stmt* select = fold->Statement(kOwnedSlot + order, sql.c_str(), &own);
  if (select == nullptr) return -1;
  const StatementReset reset(select);
  int rc =
      sqlite3_bind_blob(select, 1, fold->owner.data(), static_cast<int>(fold->owner.size()), SQLITE_STATIC);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(select, 2, count);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(select, 3, start);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  return ReadRows(select, static_cast<size_t>(count), rows);
}

int FindPageBlock(KALO_CURCONN_FOLD* fold, int order, long long start, std::string* key, std::string* place,
                  sqlite3_int64* skip) {
  Stmt own;
  sqlite3_stmt* blocks = fold->Statement(kBlocksSlot, kalosys::kBlocksOfOrderSql, &own);
  if (blocks == nullptr) return -1;
  const StatementReset reset(blocks);
  return kalosys::FindBlockWith(blocks, order, start, key, place, skip);
}

// Prepares fold->paging at row start of order: a seek to the block the row is in, the rows before it
// there stepped over.
int SeekPage(KALO_CURCONN_FOLD* fold, int order, long long start) {
  std::string block_key, block_place;
  sqlite3_int64 skip = 0;
  if (FindPageBlock(fold, order, start, &block_key, &block_place, &skip) != 0) return -1;
  const std::string column = kalosys::kOrderColumns[order];
  const std::string sql = "SELECT pid, time, client, who, descr, code FROM folded WHERE (" + column +
                          ", place) >= (?, ?) ORDER BY " + column + ", place LIMIT -1 OFFSET ?";
  sqlite3_stmt* select = fold->Statement(kPageSlot + order, sql.c_str(), &fold->paging_own);
  if (select == nullptr) return -1;
  fold->paging = select;
  int rc =
      sqlite3_bind_blob(select, 1, block_key.data(), static_cast<int>(block_key.size()), SQLITE_TRANSIENT);
  if (rc == SQLITE_OK)
    rc = sqlite3_bind_blob(select, 2, block_place.data(), static_cast<int>(block_place.size()),
                           SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(select, 3, skip);
  return rc == SQLITE_OK ? 0 : KALO_FAIL_DB(rc);
}

// Leaves the page's read, reset for the next.
void EndPaging(KALO_CURCONN_FOLD* fold) {
  if (fold->paging != nullptr) sqlite3_reset(fold->paging);
  fold->paging = nullptr;
  fold->paging_order = -1;
}

// The page from the block it begins in: a seek to the block's first row, then at most a few blocks'
// worth of rows stepped over; or, where the last read stopped at start, on from there.
int Read(KALO_CURCONN_FOLD* fold, int key, int ascending, long long start, int count, KALO_CURCONN** rows) {
  if (fold->db == nullptr || count == 0) return 0;
  const int order = key * 2 + (ascending != 0 ? 0 : 1);
  if (fold->by_owner) return ReadOwned(fold, order, start, count, rows);
  if (fold->paging == nullptr || fold->paging_order != order || fold->paging_next != start) {
    EndPaging(fold);
    if (SeekPage(fold, order, start) != 0) return -1;
  }
  bool done = false;
  const int got = ReadRows(fold->paging, static_cast<size_t>(count), rows, static_cast<size_t>(count), &done);
  if (got < 0 || done) {
    EndPaging(fold);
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
  if (fold->db == nullptr) return 0;
  Stmt own;
  sqlite3_stmt* count = fold->Statement(kOwnerCountSlot, "SELECT count(*) FROM folded WHERE owner = ?", &own);
  if (count == nullptr) return -1;
  const StatementReset reset(count);
  int rc =
      sqlite3_bind_blob(count, 1, fold->owner.data(), static_cast<int>(fold->owner.size()), SQLITE_STATIC);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  rc = sqlite3_step(count);
  if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
  *total = sqlite3_column_int64(count, 0);
  return 0;
}

// The search steps through the search texts alone (NULs between a row's texts, so that no match
// spans two) and reads only the rows it keeps.
int ReadMatching(KALO_CURCONN_FOLD* fold, const char* upper_query, KALO_CURCONN** rows) {
  if (fold->db == nullptr) return 0;
  Stmt own;
  sqlite3_stmt* select = fold->Statement(
      kMatchingSlot,
      "SELECT f.pid, f.time, f.client, f.who, f.descr, f.code FROM fold_search s"
      " JOIN folded f ON f.id = s.id WHERE s.unread != 0 OR instr(s.search, ?) > 0 ORDER BY f.place",
      &own);
  if (select == nullptr) return -1;
  const StatementReset reset(select);
  const int rc =
      sqlite3_bind_blob(select, 1, upper_query, static_cast<int>(strlen(upper_query)), SQLITE_STATIC);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  return ReadRows(select, 256, rows);
}

// The candidates stepped through as ReadMatching steps them, each row looked up by its number. In an
// order, only the first most are kept while SQLite orders them.
int MatchStart(KALO_CURCONN_FOLD* fold, const char* upper_query, int key, int ascending, long long most) {
  fold->matching_done = true;
  if (fold->db == nullptr) return 0;
  std::string sql =
      "SELECT f.pid, f.time, f.client, f.who, f.descr, f.code FROM fold_search s CROSS JOIN folded f"
      " ON f.id = s.id WHERE s.unread != 0 OR instr(s.search, ?1) > 0";
  if (key >= 0) {
    sql += std::string(" ORDER BY f.") + kalosys::kOrderColumns[key * 2 + (ascending != 0 ? 0 : 1)] +
           ", f.place LIMIT ?2";
  }
  if (fold->matching.Prepare(fold->db, sql.c_str()) != 0) return -1;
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

// A failed call marks the fold, so that its close drops the kept connection.
int Noted(KALO_CURCONN_FOLD* fold, int result) {
  if (result < 0) fold->failed = true;
  return result;
}

}  // namespace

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
  return Noted(fold, kalosys::NoThrow([&] { return Read(fold, key, ascending, start, count, rows); }));
}

extern "C" int KALOCurConnFoldKeepOwner(KALO_CURCONN_FOLD* fold, const char* owner_key, long long* total) {
  if (fold == nullptr || owner_key == nullptr || total == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  return Noted(fold, kalosys::NoThrow([&] { return KeepOwner(fold, owner_key, total); }));
}

extern "C" int KALOCurConnFoldReadMatching(KALO_CURCONN_FOLD* fold, const char* upper_query,
                                           KALO_CURCONN** rows) {
  if (fold == nullptr || upper_query == nullptr || rows == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  *rows = nullptr;
  return Noted(fold, kalosys::NoThrow([&] { return ReadMatching(fold, upper_query, rows); }));
}

extern "C" int KALOCurConnFoldMatchStart(KALO_CURCONN_FOLD* fold, const char* upper_query, int key,
                                         int ascending, long long most) {
  if (fold == nullptr || upper_query == nullptr || key < -1 || key > KALO_FOLD_TYPE)
    return KALO_FAIL(ORVEX_ERR_INVALID);
  return Noted(fold, kalosys::NoThrow([&] { return MatchStart(fold, upper_query, key, ascending, most); }));
}

extern "C" int KALOCurConnFoldMatchNext(KALO_CURCONN_FOLD* fold, int count, KALO_CURCONN** rows) {
  if (fold == nullptr || rows == nullptr || count < 0) return KALO_FAIL(ORVEX_ERR_INVALID);
  *rows = nullptr;
  return Noted(fold, kalosys::NoThrow([&] { return MatchNext(fold, count, rows); }));
}

extern "C" void KALOCurConnFoldClose(KALO_CURCONN_FOLD* fold) {
  if (fold == nullptr) return;
  delete fold;
}
