// The connection log, an SQLite database at var/connlog.db under the root, one row per logged
// connection. Uses the SQLite C API (through db.h; the reads through connlog_kept.h) and access(2) on
// /proc for the prune. Readers never
// create the file; writers create it (0600, or 0640 in a setgid folder its group may read) and its folder
// (0700). Every value reaches SQL as a bound parameter. Rows carry a source text ('' for the services' own
// writers) so that a sync can replace only the rows it brought. Every writer keeps the folded rows in the
// same transaction (connlog_fold.h); a log written before they were kept is folded by its first writer.
// Left out: any check that a type code is one of the known ones.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "connlog_db.h"
#include "connlog_kept.h"
#include "db.h"
#include "err.h"
#include "history_leaving.h"
#include "kalo/kalo_history.h"
#include "record_block.h"
#include "root.h"
#include "time_text.h"

namespace {

using kalosys::Db;
using kalosys::FoldChanges;
using kalosys::RecordBlockBuilder;
using kalosys::Stmt;
using kalosys::Transaction;

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS connections("
    " id INTEGER PRIMARY KEY,"
    " pid INTEGER NOT NULL DEFAULT 0,"
    " time TEXT NOT NULL DEFAULT '',"
    " client TEXT NOT NULL DEFAULT '',"
    " user TEXT NOT NULL DEFAULT '',"
    " descr TEXT NOT NULL DEFAULT '',"
    " type INTEGER NOT NULL DEFAULT 0,"
    " source TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS connections_pid ON connections(pid);"
    "CREATE INDEX IF NOT EXISTS connections_source ON connections(source);";

std::string ConnlogPath() { return kalosys::RootPath("var/connlog.db"); }

// strlen rather than sqlite3_column_bytes: the API call costs more per row, and a reader of the record
// stops at the first NUL anyway.
RecordBlockBuilder::Text ColumnText(sqlite3_stmt* stmt, int column) {
  const char* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return {data, data != nullptr ? strlen(data) : 0};
}

// Reads the rows of the log's select into one block.
int ReadRows(sqlite3_stmt* s, size_t size_guess, KALO_CURCONN** records, size_t* size) {
  // The row count (from the pid index, a small part of the file) sizes the records exactly, so the
  // block never leaves a gap to close between records and texts; half the file's size is a fair first
  // guess of the texts. Both are only guesses: rows added meanwhile grow the block, and a failed
  // reservation is no failure.
  size_t guess = size_guess > (64u << 20) ? (64u << 20) : size_guess;
  size_t rows = guess / 48 + 16;
  Stmt count;
  if (count.Prepare(sqlite3_db_handle(s), "SELECT count(*) FROM connections") != 0) return -1;
  if (sqlite3_step(count.get()) == SQLITE_ROW)
    rows = static_cast<size_t>(sqlite3_column_int64(count.get(), 0));
  RecordBlockBuilder builder;
  builder.Reserve(rows, guess / 2 + 1024);
  for (;;) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
    if (!builder.Add(static_cast<unsigned int>(sqlite3_column_int64(s, 0)), sqlite3_column_int(s, 5),
                     ColumnText(s, 1), ColumnText(s, 2), ColumnText(s, 3), ColumnText(s, 4))) {
      return -1;
    }
  }
  return builder.Finish(records, size);
}

// Every row, through the connection and the rows the process keeps between calls.
int ReadAll(KALO_CURCONN** records) {
  return kalosys::ReadConnlogKept(ConnlogPath(),
                                  "SELECT pid, time, client, user, descr, type FROM connections ORDER BY id",
                                  ReadRows, records);
}

// Checks the records before anything is opened, so a bad one stores nothing.
int CheckRecords(const KALO_CURCONN* records, int count) {
  if (count < 0 || (count > 0 && records == nullptr)) return KALO_FAIL(ORVEX_ERR_INVALID);
  for (int i = 0; i < count; ++i) {
    if (records[i].time != nullptr && !kalosys::IsTimeText(records[i].time)) {
      return KALO_FAIL(ORVEX_ERR_INVALID);
    }
  }
  return 0;
}

using kalosys::BindText;
using kalosys::ConnlogInsert;

// Opens the log for a writer that only removes rows: a log that does not exist has nothing to remove
// and is not created. Returns 1 when opened, 0 when there is no log, -1 on failure.
int OpenForRemoval(Db* db) { return kalosys::DbOpenWriteExisting(ConnlogPath(), kSchema, db); }

bool ProcessExists(sqlite3_int64 pid) {
  char path[32];
  snprintf(path, sizeof(path), "/proc/%lld", static_cast<long long>(pid));
  return access(path, F_OK) == 0;
}

int AddRecords(const KALO_CURCONN* records, int count) {
  if (CheckRecords(records, count) != 0) return -1;
  if (count == 0) return 0;
  Db db;
  if (kalosys::ConnlogOpenWrite(&db) != 0) return -1;
  Transaction txn(db.get());
  FoldChanges changes;
  if (txn.Begin() != 0 || FoldChanges::Start(db.get()) != 0 ||
      ConnlogInsert(db.get(), records, count, "", nullptr, &changes) != 0 || changes.Apply(db.get()) != 0 ||
      txn.Commit() != 0) {
    return -1;
  }
  return 0;
}

int ReplaceSource(const char* source, const KALO_CURCONN* records, int count) {
  if (source == nullptr || source[0] == '\0') return KALO_FAIL(ORVEX_ERR_INVALID);
  if (CheckRecords(records, count) != 0) return -1;
  Db db;
  if (kalosys::ConnlogOpenWrite(&db) != 0) return -1;
  Transaction txn(db.get());
  Stmt remove;
  FoldChanges changes;
  kalosys::LeavingRows leaving;
  if (txn.Begin() != 0 || FoldChanges::Start(db.get()) != 0 ||
      leaving.AddReplaced(db.get(), source, records, count) != 0 ||
      remove.Prepare(db.get(), "DELETE FROM connections WHERE source = ? RETURNING id, pid") != 0 ||
      BindText(remove.get(), 1, source) != 0 || kalosys::ConnlogDelete(remove.get(), &changes) < 0 ||
      ConnlogInsert(db.get(), records, count, source, nullptr, &changes) != 0 ||
      changes.Apply(db.get()) != 0) {
    return -1;
  }
  leaving.Record(KALO_HISTORY_CLOSED);
  if (txn.Commit() != 0) return -1;
  return count;
}

int RemoveProcess(unsigned int pid) {
  Db db;
  int opened = OpenForRemoval(&db);
  if (opened <= 0) return opened;
  Transaction txn(db.get());
  Stmt remove;
  FoldChanges changes;
  kalosys::LeavingRows leaving;
  if (txn.Begin() != 0 || FoldChanges::Start(db.get()) != 0 || leaving.AddOfProcess(db.get(), pid) != 0 ||
      remove.Prepare(db.get(), "DELETE FROM connections WHERE pid = ? RETURNING id, pid") != 0) {
    return -1;
  }
  leaving.Record(KALO_HISTORY_CLOSED);
  const int rc = sqlite3_bind_int64(remove.get(), 1, pid);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  const int removed = kalosys::ConnlogDelete(remove.get(), &changes);
  if (removed < 0 || changes.Apply(db.get()) != 0 || txn.Commit() != 0) return -1;
  return removed;
}

int PruneGone() {
  // Without /proc every process would look gone and the whole log would be dropped.
  if (access("/proc/self", F_OK) != 0) return KALO_FAIL_ERRNO(errno);
  Db db;
  int opened = OpenForRemoval(&db);
  if (opened <= 0) return opened;
  Transaction txn(db.get());
  Stmt pids, remove;
  if (txn.Begin() != 0 || FoldChanges::Start(db.get()) != 0 ||
      pids.Prepare(db.get(), "SELECT DISTINCT pid FROM connections WHERE pid != 0") != 0 ||
      remove.Prepare(db.get(), "DELETE FROM connections WHERE pid = ?") != 0) {
    return -1;
  }
  std::vector<sqlite3_int64> gone;
  FoldChanges changes;
  int rc;
  while ((rc = sqlite3_step(pids.get())) == SQLITE_ROW) {
    sqlite3_int64 pid = sqlite3_column_int64(pids.get(), 0);
    if (!ProcessExists(pid)) {
      gone.push_back(pid);
      changes.Removed(0, pid);
    }
  }
  if (rc != SQLITE_DONE) return KALO_FAIL_DB(rc);
  kalosys::LeavingRows leaving;
  for (sqlite3_int64 pid : gone) {
    if (leaving.AddOfProcess(db.get(), pid) != 0) return -1;
  }
  leaving.Record(KALO_HISTORY_GONE);
  int removed = 0;
  for (sqlite3_int64 pid : gone) {
    sqlite3_reset(remove.get());
    rc = sqlite3_bind_int64(remove.get(), 1, pid);
    if (rc == SQLITE_OK) rc = sqlite3_step(remove.get());
    if (rc != SQLITE_DONE) return KALO_FAIL_DB(rc);
    removed += sqlite3_changes(db.get());
  }
  if (changes.Apply(db.get()) != 0 || txn.Commit() != 0) return -1;
  return removed;
}

}  // namespace

int kalosys::ConnlogOpenWrite(Db* db) { return DbOpenWrite(ConnlogPath(), 0600, kSchema, db); }

int kalosys::ConnlogDelete(sqlite3_stmt* remove, FoldChanges* changes) {
  int removed = 0;
  int rc;
  while ((rc = sqlite3_step(remove)) == SQLITE_ROW) {
    changes->Removed(sqlite3_column_int64(remove, 0), sqlite3_column_int64(remove, 1));
    ++removed;
  }
  return rc == SQLITE_DONE ? removed : KALO_FAIL_DB(rc);
}

int kalosys::BindText(sqlite3_stmt* stmt, int index, const char* text) {
  int rc = sqlite3_bind_text(stmt, index, text != nullptr ? text : "", -1, SQLITE_STATIC);
  return rc == SQLITE_OK ? 0 : KALO_FAIL_DB(rc);
}

int kalosys::ConnlogInsert(sqlite3* db, const KALO_CURCONN* records, int count, const char* source,
                           const char* now, FoldChanges* changes) {
  Stmt insert;
  if (insert.Prepare(db,
                     "INSERT INTO connections(pid, time, client, user, descr, type, source) "
                     "VALUES(?, ?, ?, ?, ?, ?, ?)") != 0) {
    return -1;
  }
  char now_text[kTimeTextSize];
  if (now == nullptr) {
    if (FormatLocalTime(time(nullptr), now_text) != 0) return -1;
    now = now_text;
  }
  sqlite3_stmt* s = insert.get();
  for (int i = 0; i < count; ++i) {
    const KALO_CURCONN& r = records[i];
    sqlite3_reset(s);
    int rc = sqlite3_bind_int64(s, 1, r.pid);
    if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
    if (BindText(s, 2, r.time != nullptr ? r.time : now) != 0 || BindText(s, 3, r.from) != 0 ||
        BindText(s, 4, r.who) != 0 || BindText(s, 5, r.descr) != 0 || BindText(s, 7, source) != 0) {
      return -1;
    }
    rc = sqlite3_bind_int(s, 6, r.type);
    if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
    rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) return KALO_FAIL_DB(rc);
    changes->Added(sqlite3_last_insert_rowid(db), r.pid);
  }
  return 0;
}

extern "C" int KALOCurConnGet(KALO_CURCONN** records) {
  if (records == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  *records = nullptr;
  return kalosys::NoThrow([&] { return ReadAll(records); });
}

extern "C" int KALOCurConnAdd(const KALO_CURCONN* record) {
  if (record == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  return KALOCurConnAddList(record, 1);
}

extern "C" int KALOCurConnAddList(const KALO_CURCONN* records, int count) {
  return kalosys::NoThrow([&] { return AddRecords(records, count); });
}

extern "C" int KALOCurConnSyncSource(const char* source, const KALO_CURCONN* records, int count) {
  return kalosys::NoThrow([&] { return ReplaceSource(source, records, count); });
}

extern "C" int KALOCurConnRemove(unsigned int pid) {
  return kalosys::NoThrow([&] { return RemoveProcess(pid); });
}

extern "C" int KALOCurConnPrune(void) { return kalosys::NoThrow(PruneGone); }

extern "C" int KALOCurConnFoldLog(void) {
  return kalosys::NoThrow([] {
    Db db;
    const int opened = OpenForRemoval(&db);
    if (opened <= 0) return opened;
    return kalosys::FoldEnsure(db.get());
  });
}
