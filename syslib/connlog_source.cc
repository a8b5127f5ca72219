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
#include "history_leaving.h"
#include "kalo/kalo_history.h"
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

int ReplaceSource(sqlite3* db, sqlite3_stmt* remove, const KALO_CURCONN_SOURCE& s, const char* now,
                  kalosys::FoldChanges* changes, kalosys::LeavingRows* leaving) {
  if (leaving->AddReplaced(db, s.name, s.records, s.count) != 0) return -1;
  sqlite3_reset(remove);
  if (kalosys::BindText(remove, 1, s.name) != 0 || kalosys::ConnlogDelete(remove, changes) < 0) return -1;
  return kalosys::ConnlogInsert(db, s.records, s.count, s.name, now, changes);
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
  Stmt remove;
  kalosys::FoldChanges changes;
  if (txn.Begin() != 0 || kalosys::FoldChanges::Start(db.get()) != 0 ||
      remove.Prepare(db.get(), "DELETE FROM connections WHERE source = ? RETURNING id, pid") != 0)
    return -1;
  kalosys::LeavingRows leaving;
  for (int i = 0; i < count; ++i) {
    if (ReplaceSource(db.get(), remove.get(), sources[i], now, &changes, &leaving) != 0) return -1;
  }
  // Before the commit: a crash between the two leaves the rows in the log, and the next pass records
  // them again, which the history takes once.
  if (changes.Apply(db.get()) != 0) return -1;
  leaving.Record(KALO_HISTORY_CLOSED);
  if (txn.Commit() != 0) return -1;
  return static_cast<int>(total);
}

}  // namespace

extern "C" int KALOCurConnSyncSources(const KALO_CURCONN_SOURCE* sources, int count) {
  return kalosys::NoThrow([&] { return SyncSources(sources, count); });
}
