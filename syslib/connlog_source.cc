// Replacing the rows of several connection-log sources at once, for the sync that feeds the log from
// the machine's own servers: one transaction removes every row of the named sources and inserts their
// new records, so a reader sees either the whole old picture or the whole new one, and rows of other
// sources (the services' own writers store '') are never touched. Uses the SQLite C API through db.h;
// every value reaches SQL as a bound parameter. The table belongs to connlog.cc, whose opener creates
// the log with it, so its schema stays in one place.
#include <string.h>
#include <time.h>

#include <set>
#include <string>

#include "connlog_db.h"
#include "db.h"
#include "err.h"
#include "time_text.h"

namespace {

using kalosys::Db;
using kalosys::Stmt;
using kalosys::Transaction;

// Checks everything before the log is opened, so a bad argument changes nothing.
int CheckSources(const KALO_CURCONN_SOURCE* sources, int count) {
  if (count < 0 || (count > 0 && sources == nullptr)) return KALO_FAIL(ORVEX_ERR_INVALID);
  std::set<std::string> names;
  for (int i = 0; i < count; ++i) {
    const KALO_CURCONN_SOURCE& s = sources[i];
    // The empty source is the services' own; a name given twice would drop its first records.
    if (s.name == nullptr || s.name[0] == '\0' || !names.insert(s.name).second) {
      return KALO_FAIL(ORVEX_ERR_INVALID);
    }
    if (s.count < 0 || (s.count > 0 && s.records == nullptr)) return KALO_FAIL(ORVEX_ERR_INVALID);
    for (int j = 0; j < s.count; ++j) {
      if (s.records[j].time != nullptr && !kalosys::IsTimeText(s.records[j].time)) {
        return KALO_FAIL(ORVEX_ERR_INVALID);
      }
    }
  }
  return 0;
}

int BindText(sqlite3_stmt* stmt, int index, const char* text) {
  int rc = sqlite3_bind_text(stmt, index, text != nullptr ? text : "", -1, SQLITE_STATIC);
  return rc == SQLITE_OK ? 0 : KALO_FAIL_DB(rc);
}

int ReplaceSource(sqlite3_stmt* remove, sqlite3_stmt* insert, const KALO_CURCONN_SOURCE& s, const char* now) {
  sqlite3_reset(remove);
  if (BindText(remove, 1, s.name) != 0) return -1;
  int rc = sqlite3_step(remove);
  if (rc != SQLITE_DONE) return KALO_FAIL_DB(rc);
  for (int i = 0; i < s.count; ++i) {
    const KALO_CURCONN& r = s.records[i];
    sqlite3_reset(insert);
    rc = sqlite3_bind_int64(insert, 1, r.pid);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int(insert, 6, r.type);
    if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
    if (BindText(insert, 2, r.time != nullptr ? r.time : now) != 0 || BindText(insert, 3, r.from) != 0 ||
        BindText(insert, 4, r.who) != 0 || BindText(insert, 5, r.descr) != 0 ||
        BindText(insert, 7, s.name) != 0) {
      return -1;
    }
    rc = sqlite3_step(insert);
    if (rc != SQLITE_DONE) return KALO_FAIL_DB(rc);
  }
  return 0;
}

int SyncSources(const KALO_CURCONN_SOURCE* sources, int count) {
  if (CheckSources(sources, count) != 0) return -1;
  long long total = 0;
  for (int i = 0; i < count; ++i) total += sources[i].count;
  if (total > 0x7fffffff) return KALO_FAIL(ORVEX_ERR_INVALID);
  if (count == 0) return 0;
  char now[kalosys::kTimeTextSize];
  if (kalosys::FormatLocalTime(time(nullptr), now) != 0) return -1;

  Db db;
  if (kalosys::ConnlogOpenWrite(&db) != 0) return -1;
  Transaction txn(db.get());
  Stmt remove, insert;
  if (txn.Begin() != 0 || remove.Prepare(db.get(), "DELETE FROM connections WHERE source = ?") != 0 ||
      insert.Prepare(db.get(),
                     "INSERT INTO connections(pid, time, client, user, descr, type, source) "
                     "VALUES(?, ?, ?, ?, ?, ?, ?)") != 0) {
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    if (ReplaceSource(remove.get(), insert.get(), sources[i], now) != 0) return -1;
  }
  if (txn.Commit() != 0) return -1;
  return static_cast<int>(total);
}

}  // namespace

extern "C" int KALOCurConnSyncSources(const KALO_CURCONN_SOURCE* sources, int count) {
  return kalosys::NoThrow([&] { return SyncSources(sources, count); });
}
