/*
 * Works out which rows of the connections table stand for connections that have ended, and hands
 * them to the history. The two Add calls read the rows through AddRows, so they must run before
 * the writer deletes or replaces them. What they find gathers in rows_ across calls until Record
 * passes it on in one batch.
 */
#include "history_leaving.h"

#include <string.h>
#include <syslog.h>

#include <set>
#include <tuple>

#include "db.h"
#include "err.h"
#include "kalo/kalo_history.h"

namespace kalosys {

namespace {

using Key = std::tuple<unsigned int, std::string, std::string, std::string>;

std::string Text(const char* text) { return text != nullptr ? text : ""; }

// Copied into a string because SQLite's pointer lasts only until the next step of the statement.
std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

// Columns must come as pid, time, client, user, descr, type. A failing step returns before rows_
// is touched.
int LeavingRows::AddRows(sqlite3_stmt* select, const KALO_CURCONN* keep, int keep_count) {
  std::set<Key> kept;
  // A record without a time is stored with the writer's now: known by the rest of its key alone.
  std::set<Key> kept_any_time;
  // A connection whose row changed its process (a session listed under its monitor until its own
  // server process is found) has not ended: each kept record can stand for one such row.
  std::multiset<Key> kept_moved;
  for (int i = 0; i < keep_count; ++i) {
    Key key(keep[i].pid, Text(keep[i].time), Text(keep[i].who), Text(keep[i].from));
    if (keep[i].time == nullptr) {
      kept_any_time.insert(std::move(key));
    } else {
      // Process 0 stands in for any process, so a row can match on time, user and client alone.
      kept_moved.insert(Key(0, std::get<1>(key), std::get<2>(key), std::get<3>(key)));
      kept.insert(std::move(key));
    }
  }
  std::vector<Row> changed;
  for (;;) {
    const int rc = sqlite3_step(select);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
    if (rc == SQLITE_DONE) break;
    Row row{static_cast<unsigned int>(sqlite3_column_int64(select, 0)),
            sqlite3_column_int(select, 5),
            ColumnText(select, 1),
            ColumnText(select, 2),
            ColumnText(select, 3),
            ColumnText(select, 4)};
    if (kept_any_time.count(Key(row.pid, "", row.who, row.from)) != 0) continue;
    if (kept.count(Key(row.pid, row.time, row.who, row.from)) != 0) {
      const auto moved = kept_moved.find(Key(0, row.time, row.who, row.from));
      if (moved != kept_moved.end()) kept_moved.erase(moved);
      continue;
    }
    changed.push_back(std::move(row));
  }
  for (Row& row : changed) {
    const auto moved = kept_moved.find(Key(0, row.time, row.who, row.from));
    if (moved != kept_moved.end()) {
      kept_moved.erase(moved);
      continue;
    }
    rows_.push_back(std::move(row));
  }
  return 0;
}

int LeavingRows::AddReplaced(sqlite3* db, const char* source, const KALO_CURCONN* records, int count) {
  Stmt select;
  if (select.Prepare(db, "SELECT pid, time, client, user, descr, type FROM connections WHERE source = ?") !=
      0)
    return -1;
  const int rc = sqlite3_bind_text(select.get(), 1, source, -1, SQLITE_STATIC);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  return AddRows(select.get(), records, count);
}

int LeavingRows::AddOfProcess(sqlite3* db, sqlite3_int64 pid) {
  Stmt select;
  if (select.Prepare(db, "SELECT pid, time, client, user, descr, type FROM connections WHERE pid = ?") != 0)
    return -1;
  const int rc = sqlite3_bind_int64(select.get(), 1, pid);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  // With nothing to keep, every selected row counts as leaving.
  return AddRows(select.get(), nullptr, 0);
}

void LeavingRows::Record(int how) const {
  if (rows_.empty()) return;
  std::vector<KALO_CURCONN> records;
  records.reserve(rows_.size());
  for (const Row& row : rows_) {
    // These pointers borrow from rows_, which must stay unchanged until the call below returns.
    records.push_back(KALO_CURCONN{row.pid, const_cast<char*>(row.time.c_str()),
                                   const_cast<char*>(row.from.c_str()), const_cast<char*>(row.who.c_str()),
                                   const_cast<char*>(row.descr.c_str()), row.type});
  }
  if (KALOHistoryRecordEnds(records.data(), static_cast<int>(records.size()), how, nullptr) < 0) {
    syslog(LOG_ERR, "kalosys: the history did not take %zu ended connections (error 0x%x)", records.size(),
           static_cast<unsigned>(ORVEXErrGet()));
  }
}

}  // namespace kalosys
