// The connection history, an SQLite database at var/history.db under the root, one row per ended
// connection. Uses the SQLite C API through db.h; every value reaches SQL as a bound parameter and the
// queries are put together only from the fixed conditions below. Writers create the file as the
// connection log's do (0600, 0640 in a setgid folder its group may read), so the web server's group
// reads it directly. A connection is known by its start, process, user and client: the first record of
// one wins, so an administrator's kick stays a kick when the feeder later sees its row go; only an
// administrator's end replaces a feeder's close or prune recorded first (the feeder saw the process go
// while the kick still waited for it), since it says more.
// Retention runs in the writer's transaction: rows that ended before the kept days go, and then the
// oldest until the pages in use fit the kept size (freed pages are used again, so the file stays near
// it). The longest connection ever stored bounds a time range's search by its end, so the index on the
// end serves a range in the past without walking every newer row.
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "db.h"
#include "err.h"
#include "history_match.h"
#include "history_settings.h"
#include "kalo/conn_types.h"
#include "kalo/kalo_history.h"
#include "root.h"
#include "time_text.h"

namespace {

using kalosys::Db;
using kalosys::Stmt;
using kalosys::Transaction;

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS history("
    " id INTEGER PRIMARY KEY,"
    " pid INTEGER NOT NULL DEFAULT 0,"
    " type INTEGER NOT NULL DEFAULT 0,"
    " who TEXT NOT NULL DEFAULT '',"
    " client TEXT NOT NULL DEFAULT '',"
    " descr TEXT NOT NULL DEFAULT '',"
    " started INTEGER NOT NULL DEFAULT 0,"
    " ended INTEGER NOT NULL DEFAULT 0,"
    " how INTEGER NOT NULL DEFAULT 0,"
    " ended_by TEXT NOT NULL DEFAULT '');"
    "CREATE UNIQUE INDEX IF NOT EXISTS history_connection ON history(started, pid, who, client);"
    "CREATE INDEX IF NOT EXISTS history_ended ON history(ended);"
    "CREATE INDEX IF NOT EXISTS history_type_ended ON history(type, ended);"
    "CREATE INDEX IF NOT EXISTS history_who_ended ON history(who COLLATE NOCASE, ended);"
    "CREATE TABLE IF NOT EXISTS history_span(id INTEGER PRIMARY KEY CHECK(id = 1), longest INTEGER NOT "
    "NULL);";

constexpr long long kDaySeconds = 86400;

std::string HistoryPath() { return kalosys::RootPath("var/history.db"); }

// Seconds since the epoch of a log's time text (local time), 0 for a text that is none.
long long TimeOfText(const char* text) {
  if (text == nullptr || !kalosys::IsTimeText(text)) return 0;
  struct tm tm = {};
  if (sscanf(text, "%4d/%2d/%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
             &tm.tm_sec) != 6) {
    return 0;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  return t == static_cast<time_t>(-1) ? 0 : static_cast<long long>(t);
}

int Step(sqlite3_stmt* stmt) {
  const int rc = sqlite3_step(stmt);
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? 0 : KALO_FAIL_DB(rc);
}

int BindText(sqlite3_stmt* stmt, int index, const char* text) {
  const int rc = sqlite3_bind_text(stmt, index, text != nullptr ? text : "", -1, SQLITE_STATIC);
  return rc == SQLITE_OK ? 0 : KALO_FAIL_DB(rc);
}

int BindInt(sqlite3_stmt* stmt, int index, long long value) {
  const int rc = sqlite3_bind_int64(stmt, index, value);
  return rc == SQLITE_OK ? 0 : KALO_FAIL_DB(rc);
}

// One number that sql answers; -1 with the error set when it does not.
long long Number(sqlite3* db, const char* sql) {
  Stmt stmt;
  if (stmt.Prepare(db, sql) != 0) return -1;
  const int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
  return sqlite3_column_int64(stmt.get(), 0);
}

// The bytes of the pages that hold something.
long long UsedBytes(sqlite3* db) {
  const long long pages = Number(db, "PRAGMA page_count");
  const long long free_pages = Number(db, "PRAGMA freelist_count");
  const long long page_size = Number(db, "PRAGMA page_size");
  if (pages < 0 || free_pages < 0 || page_size < 0) return -1;
  return (pages - free_pages) * page_size;
}

int EnforceRetention(sqlite3* db, long long now) {
  kalosys::HistorySettings settings;
  kalosys::ReadHistorySettings(&settings);
  Stmt old;
  if (old.Prepare(db, "DELETE FROM history WHERE ended < ?") != 0 ||
      BindInt(old.get(), 1, now - settings.keep_days * kDaySeconds) != 0 || Step(old.get()) != 0) {
    return -1;
  }
  for (;;) {
    const long long used = UsedBytes(db);
    if (used < 0) return -1;
    if (used <= settings.keep_bytes) return 0;
    const long long rows = Number(db, "SELECT count(*) FROM history");
    if (rows < 0) return -1;
    if (rows == 0) return 0;  // what is left is the schema's own pages
    // The share of rows that is over the size, and a little more, so the loop ends in a pass or two.
    const long long excess = (rows * (used - settings.keep_bytes)) / used + 16;
    Stmt oldest;
    if (oldest.Prepare(
            db, "DELETE FROM history WHERE id IN (SELECT id FROM history ORDER BY ended, id LIMIT ?)") != 0 ||
        BindInt(oldest.get(), 1, excess) != 0 || Step(oldest.get()) != 0) {
      return -1;
    }
  }
}

int RecordEnds(const KALO_CURCONN* records, int count, int how, const char* by) {
  if (count < 0 || (count > 0 && records == nullptr) || KALOHistoryHowName(how) == nullptr) {
    return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  if (count == 0) return 0;
  const long long now = static_cast<long long>(time(nullptr));
  Db db;
  if (kalosys::DbOpenWrite(HistoryPath(), 0600, kSchema, &db) != 0) return -1;
  Transaction txn(db.get());
  Stmt insert, span;
  if (txn.Begin() != 0 ||
      insert.Prepare(db.get(),
                     "INSERT INTO history(pid, type, who, client, descr, started, ended, how, ended_by) "
                     "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(started, pid, who, client) DO UPDATE SET "
                     "how = excluded.how, ended_by = excluded.ended_by "
                     "WHERE history.how IN (1, 4) AND excluded.how IN (2, 3)") != 0 ||
      span.Prepare(db.get(),
                   "INSERT INTO history_span(id, longest) VALUES(1, ?) "
                   "ON CONFLICT(id) DO UPDATE SET longest = max(longest, excluded.longest)") != 0) {
    return -1;
  }
  int added = 0;
  long long longest = 0;
  for (int i = 0; i < count; ++i) {
    const KALO_CURCONN& r = records[i];
    long long start = TimeOfText(r.time);
    if (start == 0 || start > now) start = now;
    sqlite3_stmt* s = insert.get();
    sqlite3_reset(s);
    if (BindInt(s, 1, r.pid) != 0 || BindInt(s, 2, r.type) != 0 || BindText(s, 3, r.who) != 0 ||
        BindText(s, 4, r.from) != 0 || BindText(s, 5, r.descr) != 0 || BindInt(s, 6, start) != 0 ||
        BindInt(s, 7, now) != 0 || BindInt(s, 8, how) != 0 ||
        BindText(s, 9, how == KALO_HISTORY_KICKED || how == KALO_HISTORY_DISABLED ? by : "") != 0 ||
        Step(s) != 0) {
      return -1;
    }
    added += sqlite3_changes(db.get());
    if (now - start > longest) longest = now - start;
  }
  if (BindInt(span.get(), 1, longest) != 0 || Step(span.get()) != 0 || EnforceRetention(db.get(), now) != 0 ||
      txn.Commit() != 0) {
    return -1;
  }
  return added;
}

// The conditions of a query, in a fixed order, each with its value.
struct Conditions {
  std::string where;
  long long values[6];
  const char* user = nullptr;
  int count = 0;

  void Add(const char* condition, long long value) {
    where += where.empty() ? " WHERE " : " AND ";
    where += condition;
    values[count++] = value;
  }
};

// Binds the conditions' values from index 1 on; the user's name comes last.
int BindConditions(sqlite3_stmt* stmt, const Conditions& c) {
  for (int i = 0; i < c.count; ++i) {
    if (BindInt(stmt, i + 1, c.values[i]) != 0) return -1;
  }
  return c.user != nullptr ? BindText(stmt, c.count + 1, c.user) : 0;
}

long long Longest(sqlite3* db) {
  Stmt stmt;
  if (stmt.Prepare(db, "SELECT longest FROM history_span WHERE id = 1") != 0) return -1;
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
  return sqlite3_column_int64(stmt.get(), 0);
}

int MakeConditions(sqlite3* db, const KALO_HISTORY_QUERY& q, Conditions* c) {
  if (q.type >= 0) c->Add("type = ?", q.type);
  if (q.since > LLONG_MIN) c->Add("ended >= ?", q.since);
  if (q.until < LLONG_MAX) {
    c->Add("started <= ?", q.until);
    const long long longest = Longest(db);
    if (longest < 0) return -1;
    // A row with its start by until ended by until plus the longest connection.
    if (q.until <= LLONG_MAX - longest) c->Add("ended <= ?", q.until + longest);
  }
  if (q.user != nullptr) {
    c->user = q.user;
    c->where += c->where.empty() ? " WHERE " : " AND ";
    c->where += "who = ? COLLATE NOCASE";
  }
  return 0;
}

const char* ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

KALO_HISTORY_ROW RowOf(sqlite3_stmt* s) {
  KALO_HISTORY_ROW row;
  row.pid = static_cast<unsigned int>(sqlite3_column_int64(s, 0));
  row.type = sqlite3_column_int(s, 1);
  row.who = ColumnText(s, 2);
  row.from = ColumnText(s, 3);
  row.descr = ColumnText(s, 4);
  row.start = sqlite3_column_int64(s, 5);
  row.end = sqlite3_column_int64(s, 6);
  row.how = sqlite3_column_int(s, 7);
  row.by = ColumnText(s, 8);
  return row;
}

bool RowMatches(const KALO_HISTORY_ROW& row, kalosys::HistoryMatch* match) {
  char start[kalosys::kTimeTextSize] = "";
  char end[kalosys::kTimeTextSize] = "";
  if (kalosys::FormatLocalTime(static_cast<time_t>(row.start), start) != 0) start[0] = '\0';
  if (kalosys::FormatLocalTime(static_cast<time_t>(row.end), end) != 0) end[0] = '\0';
  const char* const texts[] = {row.who, row.from, kalo::ShownConnTypeName(row.type), row.descr, start, end};
  return match->Matches(texts, 6);
}

constexpr char kColumns[] =
    "SELECT pid, type, who, client, descr, started, ended, how, ended_by FROM history";
constexpr char kNewestFirst[] = " ORDER BY ended DESC, id DESC";

using RowFn = void (*)(const KALO_HISTORY_ROW*, void*);

// Without a search the database counts the rows and cuts the page.
int ListPage(sqlite3* db, const KALO_HISTORY_QUERY& q, const Conditions& c, RowFn fn, void* arg,
             long long* total) {
  Stmt count, page;
  if (count.Prepare(db, ("SELECT count(*) FROM history" + c.where).c_str()) != 0 ||
      BindConditions(count.get(), c) != 0) {
    return -1;
  }
  const int rc = sqlite3_step(count.get());
  if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
  *total = sqlite3_column_int64(count.get(), 0);
  const int next = c.count + (c.user != nullptr ? 1 : 0) + 1;
  if (page.Prepare(db, (kColumns + c.where + kNewestFirst + " LIMIT ? OFFSET ?").c_str()) != 0 ||
      BindConditions(page.get(), c) != 0 || BindInt(page.get(), next, q.limit) != 0 ||
      BindInt(page.get(), next + 1, q.start) != 0) {
    return -1;
  }
  int given = 0;
  for (;;) {
    const int step = sqlite3_step(page.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return KALO_FAIL_DB(step);
    const KALO_HISTORY_ROW row = RowOf(page.get());
    fn(&row, arg);
    ++given;
  }
  return given;
}

// The search needs every row's texts: walk them newest first, count every match, give the page's.
int ListMatches(sqlite3* db, const KALO_HISTORY_QUERY& q, const Conditions& c, kalosys::HistoryMatch* match,
                RowFn fn, void* arg, long long* total) {
  Stmt all;
  if (all.Prepare(db, (kColumns + c.where + kNewestFirst).c_str()) != 0 ||
      BindConditions(all.get(), c) != 0) {
    return -1;
  }
  int given = 0;
  long long matched = 0;
  for (;;) {
    const int step = sqlite3_step(all.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return KALO_FAIL_DB(step);
    const KALO_HISTORY_ROW row = RowOf(all.get());
    if (!RowMatches(row, match)) continue;
    if (matched >= q.start && given < q.limit) {
      fn(&row, arg);
      ++given;
    }
    ++matched;
  }
  *total = matched;
  return given;
}

int List(const KALO_HISTORY_QUERY& q, void (*fn)(const KALO_HISTORY_ROW*, void*), void* arg,
         long long* total) {
  kalosys::HistoryMatch match;
  const bool filtered = q.filter != nullptr && q.filter[0] != '\0';
  if (filtered && match.Prepare(q.filter) != 0) return -1;
  if (q.start < 0 || q.limit < 0) return KALO_FAIL(ORVEX_ERR_INVALID);
  if (q.since > q.until) return 0;  // no moment lies in such a range
  Db db;
  const int opened = kalosys::DbOpenRead(HistoryPath(), &db);
  if (opened <= 0) return opened;
  // One read transaction, so the total and the page see the same rows.
  if (kalosys::DbExec(db.get(), "BEGIN") != 0) return -1;
  Conditions c;
  if (MakeConditions(db.get(), q, &c) != 0) return -1;
  if (!filtered) return ListPage(db.get(), q, c, fn, arg, total);
  return ListMatches(db.get(), q, c, &match, fn, arg, total);
}

}  // namespace

extern "C" const char* KALOHistoryHowName(int how) {
  switch (how) {
    case KALO_HISTORY_CLOSED:
      return "closed";
    case KALO_HISTORY_KICKED:
      return "kicked";
    case KALO_HISTORY_DISABLED:
      return "disabled";
    case KALO_HISTORY_GONE:
      return "gone";
    default:
      return nullptr;
  }
}

extern "C" const char* KALOConnTypeName(int code) { return kalo::ShownConnTypeName(code); }

extern "C" int KALOHistoryRecordEnds(const KALO_CURCONN* records, int count, int how, const char* by) {
  return kalosys::NoThrow([&] { return RecordEnds(records, count, how, by); });
}

extern "C" void KALOHistoryQueryInit(KALO_HISTORY_QUERY* query) {
  query->start = 0;
  query->limit = 50;
  query->filter = nullptr;
  query->type = -1;
  query->since = LLONG_MIN;
  query->until = LLONG_MAX;
  query->user = nullptr;
}

extern "C" int KALOHistoryList(const KALO_HISTORY_QUERY* query,
                               void (*fn)(const KALO_HISTORY_ROW* row, void* arg), void* arg,
                               long long* total) {
  if (query == nullptr || fn == nullptr || total == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  *total = 0;
  return kalosys::NoThrow([&] { return List(*query, fn, arg, total); });
}
