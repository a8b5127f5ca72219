// The folded rows of the connection log, kept by its writers (connlog_fold.h). A process's rows are
// folded again from its records whenever a writer touched one of them (the pid index finds them); a
// record without a process is a row of its own, found again by its id. Every value reaches SQL as a
// bound parameter; the SQL texts are fixed.
#include "connlog_fold.h"

#include <limits.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>

#include "connlog_blocks.h"
#include "db.h"
#include "err.h"
#include "kalo/connlog_rows.h"

namespace kalosys {

namespace {

// The rows, their count, and an index per key and direction whose ties go in the log's own order
// (place): descending is not ascending read backwards, ties stay in the same order both ways. Each
// order's block counts are in fold_blocks (connlog_blocks.h).
constexpr char kFoldTables[] =
    "CREATE TABLE folded("
    " id INTEGER PRIMARY KEY,"
    " pid INTEGER NOT NULL,"
    " raw INTEGER,"
    " time BLOB NOT NULL,"
    " who BLOB NOT NULL,"
    " client BLOB NOT NULL,"
    " descr BLOB NOT NULL,"
    " type BLOB NOT NULL,"
    " code INTEGER NOT NULL,"
    " owner BLOB,"
    " place BLOB NOT NULL,"
    " time_down BLOB NOT NULL,"
    " who_down BLOB NOT NULL,"
    " client_down BLOB NOT NULL,"
    " descr_down BLOB NOT NULL,"
    " type_down BLOB NOT NULL);"
    // The search texts apart, so that a search steps through them and nothing else.
    "CREATE TABLE fold_search(id INTEGER PRIMARY KEY, unread INTEGER NOT NULL, search BLOB NOT NULL);"
    "CREATE TRIGGER fold_search_gone AFTER DELETE ON folded BEGIN DELETE FROM fold_search WHERE id = old.id; "
    "END;"
    "CREATE TABLE fold_state(rows INTEGER NOT NULL, stale INTEGER NOT NULL);"
    "CREATE TABLE fold_blocks(idx INTEGER NOT NULL, k BLOB NOT NULL, place BLOB NOT NULL, rows INTEGER NOT "
    "NULL,"
    " PRIMARY KEY(idx, k, place)) WITHOUT ROWID;"
    // A change to the records that no writer of this library made (an older version's, a service's own
    // SQL) leaves the fold stale: readers then read the records, and the next writer folds them all.
    "CREATE TRIGGER fold_stale_insert AFTER INSERT ON connections BEGIN UPDATE fold_state SET stale = 1; END;"
    "CREATE TRIGGER fold_stale_delete AFTER DELETE ON connections BEGIN UPDATE fold_state SET stale = 1; END;"
    "CREATE TRIGGER fold_stale_update AFTER UPDATE ON connections BEGIN UPDATE fold_state SET stale = 1; "
    "END;";

constexpr char kDropFold[] =
    "DROP TRIGGER IF EXISTS fold_stale_insert;"
    "DROP TRIGGER IF EXISTS fold_stale_delete;"
    "DROP TRIGGER IF EXISTS fold_stale_update;"
    "DROP TABLE IF EXISTS folded;"
    "DROP TABLE IF EXISTS fold_state;"
    "DROP TABLE IF EXISTS fold_search;"
    "DROP TABLE IF EXISTS fold_blocks;";

constexpr char kFoldIndexes[] =
    "CREATE INDEX folded_pid ON folded(pid);"
    "CREATE INDEX folded_raw ON folded(raw) WHERE raw IS NOT NULL;"
    "CREATE INDEX folded_owner_time ON folded(owner, time, place) WHERE owner IS NOT NULL;"
    "CREATE INDEX folded_owner_time_down ON folded(owner, time_down, place) WHERE owner IS NOT NULL;"
    "CREATE INDEX folded_owner_who ON folded(owner, who, place) WHERE owner IS NOT NULL;"
    "CREATE INDEX folded_owner_who_down ON folded(owner, who_down, place) WHERE owner IS NOT NULL;"
    "CREATE INDEX folded_owner_client ON folded(owner, client, place) WHERE owner IS NOT NULL;"
    "CREATE INDEX folded_owner_client_down ON folded(owner, client_down, place) WHERE owner IS NOT NULL;"
    "CREATE INDEX folded_owner_descr ON folded(owner, descr, place) WHERE owner IS NOT NULL;"
    "CREATE INDEX folded_owner_descr_down ON folded(owner, descr_down, place) WHERE owner IS NOT NULL;"
    "CREATE INDEX folded_owner_type ON folded(owner, type, place) WHERE owner IS NOT NULL;"
    "CREATE INDEX folded_owner_type_down ON folded(owner, type_down, place) WHERE owner IS NOT NULL;"
    "CREATE INDEX folded_time_up ON folded(time, place);"
    "CREATE INDEX folded_time_down ON folded(time_down, place);"
    "CREATE INDEX folded_who_up ON folded(who, place);"
    "CREATE INDEX folded_who_down ON folded(who_down, place);"
    "CREATE INDEX folded_client_up ON folded(client, place);"
    "CREATE INDEX folded_client_down ON folded(client_down, place);"
    "CREATE INDEX folded_descr_up ON folded(descr, place);"
    "CREATE INDEX folded_descr_down ON folded(descr_down, place);"
    "CREATE INDEX folded_type_up ON folded(type, place);"
    "CREATE INDEX folded_type_down ON folded(type_down, place);";

// A removal gives back what the block counts need: the ten order columns and the place.
constexpr char kRemovedKeys[] =
    " RETURNING time, time_down, who, who_down, client, client_down, descr, descr_down, type, type_down, "
    "place";

constexpr char kRecordColumns[] = "SELECT id, pid, time, client, user, descr, type FROM connections ";

// The columns of a folded row, in the order every insert binds them; a macro, so that the SQL texts
// are joined at compile time.
#define KALO_FOLD_ROW_COLUMNS                                                                       \
  "pid, raw, time, who, client, descr, type, code, owner, place, time_down, who_down, client_down," \
  " descr_down, type_down"

// A whole fold's rows wait here, outside the log's journal, so that they can be numbered in the
// listings' default order: a report or page read through the time index then walks the table's pages
// in their own order, not one page a row.
constexpr char kStagedTable[] =
    "DROP TABLE IF EXISTS temp.fold_staged;"
    "CREATE TEMP TABLE fold_staged(" KALO_FOLD_ROW_COLUMNS ", unread, search);";

// The staged rows numbered 1, 2, ... by (time, place), their search texts under the same numbers; the
// staged rowid makes the order total.
constexpr char kMoveStaged[] =
    "INSERT INTO folded(" KALO_FOLD_ROW_COLUMNS ") SELECT " KALO_FOLD_ROW_COLUMNS
    " FROM temp.fold_staged ORDER BY time, place, rowid;"
    "INSERT INTO fold_search(id, unread, search)"
    " SELECT row_number() OVER (ORDER BY time, place, rowid), unread, search FROM temp.fold_staged;"
    "DROP TABLE temp.fold_staged;";

constexpr char kInsertRow[] =
    "INSERT INTO folded(" KALO_FOLD_ROW_COLUMNS ") VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr char kInsertStaged[] =
    "INSERT INTO fold_staged(" KALO_FOLD_ROW_COLUMNS
    ", unread, search) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// One record as read, its texts cut at a NUL as every reader of the log cuts them.
struct Record {
  sqlite3_int64 id;
  std::string time, from, who, descr;
  KALO_CURCONN view;
};

std::string ColumnText(sqlite3_stmt* s, int column) {
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return text != nullptr ? std::string(text) : std::string();
}

// Reads the next record of s (kRecordColumns); 1, 0 at the end, -1 with the error set.
int StepRecord(sqlite3_stmt* s, Record* record) {
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
  record->id = sqlite3_column_int64(s, 0);
  record->view.pid = static_cast<unsigned int>(sqlite3_column_int64(s, 1));
  record->time = ColumnText(s, 2);
  record->from = ColumnText(s, 3);
  record->who = ColumnText(s, 4);
  record->descr = ColumnText(s, 5);
  record->view.type = sqlite3_column_int(s, 6);
  return 1;
}

void PointView(Record* record) {
  record->view.time = &record->time[0];
  record->view.from = &record->from[0];
  record->view.who = &record->who[0];
  record->view.descr = &record->descr[0];
}

// One folded row: its first record, and the description and time the fold gave it.
struct Row {
  const Record* first;
  std::string descr;
  const std::string* time;
};

// The fold of one process's records, ordered as the listings order them: a row takes the records
// after it of its process (NFS: and address), each description added where it differs from the one
// before, the latest of those records' times winning.
std::vector<Row> FoldProcess(std::vector<Record>* records) {
  for (Record& record : *records) PointView(&record);
  std::vector<const Record*> order;
  order.reserve(records->size());
  for (const Record& record : *records) order.push_back(&record);
  std::stable_sort(order.begin(), order.end(), [](const Record* a, const Record* b) {
    return kalo_rows::CompareInProcess(a->view, b->view) < 0;
  });
  std::vector<Row> rows;
  for (size_t i = 0; i < order.size(); ++i) {
    const Record* record = order[i];
    if (!rows.empty() && kalo_rows::SameProcessRow(rows.back().first->view, record->view)) {
      if (order[i - 1]->descr == record->descr) continue;
      Row& row = rows.back();
      row.descr.append(", ").append(record->descr);
      if (*row.time < record->time) row.time = &record->time;
      continue;
    }
    rows.push_back({record, record->descr, &record->time});
  }
  return rows;
}

// The library's upper-casing of text, as a listing's search reads a row text; false when it cannot.
bool Upper(const std::string& text, std::string* upper) {
  const size_t need = text.size() < (INT_MAX - 1) / 3 ? 3 * text.size() + 1 : INT_MAX;
  upper->resize(need);
  const int size = ORVEXUnicodeUTF8StrUpper(text.c_str(), &(*upper)[0], static_cast<int>(need));
  if (size < 0) {
    upper->clear();
    return false;
  }
  upper->resize(static_cast<size_t>(size));
  return true;
}

// Rows without a process that show the same texts are told apart by their record, so that every row
// has a place of its own and a block's first (key, place) names one row.
std::string PlaceOf(const KALO_CURCONN& first, sqlite3_int64 raw) {
  std::string place = kalo_rows::SourceKey(first);
  for (int shift = 56; raw != 0 && shift >= 0; shift -= 8)
    place.push_back(static_cast<char>((raw >> shift) & 0xff));
  return place;
}

// Inserts folded rows; one statement for a writer's whole change.
class RowWriter {
 public:
  // blocks: where the rows are counted, null while the blocks are still to be built.
  int Prepare(sqlite3* db, FoldBlocks* blocks) {
    blocks_ = blocks;
    if (insert_.Prepare(db, kInsertRow) != 0) return -1;
    return search_insert_.Prepare(db, "INSERT INTO fold_search(id, unread, search) VALUES(?, ?, ?)");
  }

  // Rows and their search texts into fold_staged instead (kStagedTable), for a whole fold to number them
  // in its default order.
  int PrepareStaged(sqlite3* db) {
    staged_ = true;
    return insert_.Prepare(db, kInsertStaged);
  }

  // raw: the record of a row without a process, else 0.
  int Insert(const Row& row, sqlite3_int64 raw) {
    sqlite3_stmt* s = insert_.get();
    sqlite3_reset(s);
    const KALO_CURCONN& first = row.first->view;
    const std::string who = kalo_rows::ShownWho(first.who);
    const char* type = kalo_rows::TypeName(first.type);
    // The search text: who, from, type, description and time upper-cased, apart by NULs, which no
    // search text holds; unread marks the texts the library could not upper-case.
    const std::string* texts[5] = {&who, &row.first->from, nullptr, &row.descr, row.time};
    const std::string type_text = type;
    texts[2] = &type_text;
    const int unread = BuildSearch(texts);
    // The user the row belongs to: the name with its ASCII letters upper-cased, where the library can
    // upper-case it at all.
    bool owned = (unread & 1) == 0;
    const std::string owner = AsciiUpper(who);
    const std::string place = PlaceOf(first, raw);
    const std::string keys[kFoldOrders] = {*row.time,         DownKey(*row.time), who,
                                           DownKey(who),      row.first->from,    DownKey(row.first->from),
                                           row.descr,         DownKey(row.descr), type_text,
                                           DownKey(type_text)};
    int rc = sqlite3_bind_int64(s, 1, first.pid);
    if (rc == SQLITE_OK) rc = raw != 0 ? sqlite3_bind_int64(s, 2, raw) : sqlite3_bind_null(s, 2);
    if (rc == SQLITE_OK) rc = Blob(3, *row.time);
    if (rc == SQLITE_OK) rc = Blob(4, who);
    if (rc == SQLITE_OK) rc = Blob(5, row.first->from);
    if (rc == SQLITE_OK) rc = Blob(6, row.descr);
    if (rc == SQLITE_OK) rc = Blob(7, type_text);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int(s, 8, first.type);
    if (rc == SQLITE_OK) rc = owned ? Blob(9, owner) : sqlite3_bind_null(s, 9);
    if (rc == SQLITE_OK) rc = Blob(10, place);
    for (int order = 1; order < kFoldOrders && rc == SQLITE_OK; order += 2)
      rc = Blob(11 + order / 2, keys[order]);
    if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
    return staged_ ? StepStaged(unread) : StepRow(unread, keys, place);
  }

 private:
  // The row with its search text into the staged rows.
  int StepStaged(int unread) {
    sqlite3_stmt* s = insert_.get();
    int rc = sqlite3_bind_int(s, 16, unread);
    if (rc == SQLITE_OK) rc = Blob(17, search_);
    if (rc == SQLITE_OK) rc = sqlite3_step(s);
    return rc == SQLITE_DONE ? 0 : KALO_FAIL_DB(rc);
  }

  // The row into the fold, its search text beside it and its place in every order's blocks.
  int StepRow(int unread, const std::string (&keys)[kFoldOrders], const std::string& place) {
    sqlite3_stmt* s = insert_.get();
    int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) return KALO_FAIL_DB(rc);
    rc = InsertSearch(sqlite3_last_insert_rowid(sqlite3_db_handle(s)), unread);
    if (rc != SQLITE_DONE) return KALO_FAIL_DB(rc);
    // Blobs bound transiently: nothing of this row outlives the step.
    return blocks_ != nullptr ? blocks_->Note(keys, place, 1) : 0;
  }

  // The search text into search_; the bits of the texts it could not upper-case.
  int BuildSearch(const std::string* const (&texts)[5]) {
    search_.clear();
    int unread = 0;
    for (int i = 0; i < 5; ++i) {
      if (i > 0) search_.push_back('\0');
      if (Upper(*texts[i], &upper_)) {
        search_.append(upper_);
      } else {
        unread |= 1 << i;
      }
    }
    return unread;
  }

  static std::string AsciiUpper(std::string text) {
    for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
  }

  // The last step's code: SQLITE_DONE when the row's search text is in.
  int InsertSearch(sqlite3_int64 id, int unread) {
    sqlite3_stmt* search = search_insert_.get();
    sqlite3_reset(search);
    int rc = sqlite3_bind_int64(search, 1, id);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int(search, 2, unread);
    if (rc == SQLITE_OK)
      rc = sqlite3_bind_blob(search, 3, search_.data(), static_cast<int>(search_.size()), SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_step(search);
    return rc;
  }

  int Blob(int index, const std::string& bytes) {
    // An empty text is an empty BLOB, never NULL: it sorts first, as the empty text does.
    return sqlite3_bind_blob(insert_.get(), index, bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_TRANSIENT);
  }

  Stmt insert_;
  Stmt search_insert_;
  FoldBlocks* blocks_ = nullptr;
  bool staged_ = false;
  std::string search_;
  std::string upper_;
};

int StepDone(sqlite3_stmt* s) {
  const int rc = sqlite3_step(s);
  return rc == SQLITE_DONE ? 0 : KALO_FAIL_DB(rc);
}

// Folds the records of one process (pid not 0) and inserts its rows, adding their count to *added.
int FoldRecords(std::vector<Record>* records, RowWriter* writer, sqlite3_int64* added) {
  const std::vector<Row> rows = FoldProcess(records);
  for (const Row& row : rows) {
    if (writer->Insert(row, 0) != 0) return -1;
  }
  *added += static_cast<sqlite3_int64>(rows.size());
  return 0;
}

int InsertAlone(Record* record, RowWriter* writer, sqlite3_int64* added) {
  PointView(record);
  const Row row = {record, record->descr, &record->time};
  if (writer->Insert(row, record->id) != 0) return -1;
  ++*added;
  return 0;
}

// The rows a change folds anew, inserted together in time order (ties by place), as a whole fold
// numbers them, so that the rows of the log keep following its default order as it changes.
class NewRows {
 public:
  // A process's records (pid not 0); its rows point into them, which stay where they are.
  void AddProcess(std::vector<Record>* records) {
    records_.push_back(std::move(*records));
    for (Row& row : FoldProcess(&records_.back())) rows_.push_back({PlaceOf(row.first->view, 0), 0, row});
  }

  void AddAlone(const Record& record) {
    records_.push_back({record});
    Record* kept = &records_.back().front();
    PointView(kept);
    rows_.push_back({PlaceOf(kept->view, kept->id), kept->id, Row{kept, kept->descr, &kept->time}});
  }

  // Inserts every row, adding their count to *added.
  int Insert(RowWriter* writer, sqlite3_int64* added) {
    std::sort(rows_.begin(), rows_.end(), [](const NewRow& a, const NewRow& b) {
      const int by_time = a.row.time->compare(*b.row.time);
      return by_time != 0 ? by_time < 0 : a.place < b.place;
    });
    for (const NewRow& row : rows_) {
      if (writer->Insert(row.row, row.raw) != 0) return -1;
    }
    *added += static_cast<sqlite3_int64>(rows_.size());
    return 0;
  }

 private:
  struct NewRow {
    std::string place;
    sqlite3_int64 raw;  // the record of a row without a process, else 0
    Row row;
  };
  std::deque<std::vector<Record>> records_;
  std::vector<NewRow> rows_;
};

// The count moved by delta, and the fold current again (the writer's own changes marked it stale).
int AddToCount(sqlite3* db, sqlite3_int64 delta) {
  Stmt update;
  if (update.Prepare(db, "UPDATE fold_state SET rows = rows + ?, stale = 0") != 0) return -1;
  const int rc = sqlite3_bind_int64(update.get(), 1, delta);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  return StepDone(update.get());
}

// 1 when the log keeps its fold up to date, 0 when not (none, or a stale one), -1 with the error set.
int FoldKept(sqlite3* db) {
  Stmt probe, state;
  if (probe.Prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'fold_state'") != 0)
    return -1;
  int rc = sqlite3_step(probe.get());
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
  Stmt version;
  if (version.Prepare(db, "PRAGMA user_version") != 0) return -1;
  rc = sqlite3_step(version.get());
  if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
  if (sqlite3_column_int(version.get(), 0) != kFoldVersion) return 0;
  if (state.Prepare(db, "SELECT stale FROM fold_state") != 0) return -1;
  rc = sqlite3_step(state.get());
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
  return sqlite3_column_int(state.get(), 0) == 0 ? 1 : 0;
}

// Folds every record of the log into the new tables; the indexes come after the rows, built in one
// sorted pass each rather than entry by entry.
int FoldAll(sqlite3* db) {
  Stmt select;
  RowWriter writer;
  const std::string version = "PRAGMA user_version = " + std::to_string(kFoldVersion);
  if (DbExec(db, kDropFold) != 0 || DbExec(db, kFoldTables) != 0 || DbExec(db, version.c_str()) != 0 ||
      DbExec(db, kStagedTable) != 0 || writer.PrepareStaged(db) != 0 ||
      select.Prepare(db, (std::string(kRecordColumns) + "ORDER BY pid, id").c_str()) != 0) {
    return -1;
  }
  sqlite3_int64 added = 0;
  std::vector<Record> process;
  Record record;
  for (;;) {
    const int step = StepRecord(select.get(), &record);
    if (step < 0) return -1;
    if (!process.empty() && (step == 0 || record.view.pid != process.front().view.pid)) {
      if (FoldRecords(&process, &writer, &added) != 0) return -1;
      process.clear();
    }
    if (step == 0) break;
    if (record.view.pid == 0) {
      if (InsertAlone(&record, &writer, &added) != 0) return -1;
    } else {
      process.push_back(record);
    }
  }
  Stmt count;
  if (DbExec(db, kMoveStaged) != 0 || DbExec(db, kFoldIndexes) != 0 ||
      count.Prepare(db, "INSERT INTO fold_state(rows, stale) VALUES(?, 0)") != 0)
    return -1;
  const int rc = sqlite3_bind_int64(count.get(), 1, added);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  if (StepDone(count.get()) != 0) return -1;
  return BuildBlocks(db);
}

}  // namespace

void FoldChanges::Added(sqlite3_int64 id, sqlite3_int64 pid) {
  if (pid == 0) {
    added_alone_.push_back(id);
  } else {
    pids_.insert(pid);
  }
}

void FoldChanges::Removed(sqlite3_int64 id, sqlite3_int64 pid) {
  if (pid == 0) {
    removed_alone_.push_back(id);
  } else {
    pids_.insert(pid);
  }
}

namespace {

// Rows (or less) of the fold: a change that touches more than a quarter of them is folded whole,
// its indexes built in one sorted pass each, rather than entry by entry.
int FoldRows(sqlite3* db, sqlite3_int64* rows) {
  Stmt state;
  if (state.Prepare(db, "SELECT rows FROM fold_state") != 0) return -1;
  const int rc = sqlite3_step(state.get());
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? KALO_FAIL(ORVEX_ERR_DB) : KALO_FAIL_DB(rc);
  *rows = sqlite3_column_int64(state.get(), 0);
  return 0;
}

// Runs a removal of folded rows (kRemovedKeys), taking each out of its blocks and the count.
int RemoveCounted(sqlite3_stmt* remove, FoldBlocks* blocks, sqlite3_int64* delta) {
  std::string keys[kFoldOrders];
  int rc;
  while ((rc = sqlite3_step(remove)) == SQLITE_ROW) {
    for (int order = 0; order <= kFoldOrders; ++order) {
      const void* data = sqlite3_column_blob(remove, order);
      const int size = sqlite3_column_bytes(remove, order);
      std::string bytes = data != nullptr && size > 0
                              ? std::string(static_cast<const char*>(data), static_cast<size_t>(size))
                              : std::string();
      if (order < kFoldOrders) {
        keys[order] = std::move(bytes);
      } else if (blocks->Note(keys, bytes, -1) != 0) {
        return -1;
      }
    }
    --*delta;
  }
  return rc == SQLITE_DONE ? 0 : KALO_FAIL_DB(rc);
}

// The folded rows of the records without a process that went.
int RemoveAlone(sqlite3* db, const std::vector<sqlite3_int64>& ids, FoldBlocks* blocks,
                sqlite3_int64* delta) {
  Stmt remove;
  if (remove.Prepare(db, (std::string("DELETE FROM folded WHERE raw = ?") + kRemovedKeys).c_str()) != 0)
    return -1;
  for (const sqlite3_int64 id : ids) {
    sqlite3_reset(remove.get());
    const int rc = sqlite3_bind_int64(remove.get(), 1, id);
    if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
    if (RemoveCounted(remove.get(), blocks, delta) != 0) return -1;
  }
  return 0;
}

// A folded row for each record without a process that came.
int AddAlone(sqlite3* db, const std::vector<sqlite3_int64>& ids, NewRows* rows) {
  Stmt select;
  if (select.Prepare(db, (std::string(kRecordColumns) + "WHERE id = ? AND pid = 0").c_str()) != 0) return -1;
  Record record;
  for (const sqlite3_int64 id : ids) {
    sqlite3_reset(select.get());
    const int rc = sqlite3_bind_int64(select.get(), 1, id);
    if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
    const int step = StepRecord(select.get(), &record);
    if (step < 0) return -1;
    // Gone again within the same change: nothing to show.
    if (step > 0) rows->AddAlone(record);
  }
  return 0;
}

// Each touched process's folded rows taken out and its records folded anew.
int RefoldProcesses(sqlite3* db, const std::set<sqlite3_int64>& pids, FoldBlocks* blocks, NewRows* rows,
                    sqlite3_int64* delta) {
  Stmt remove, select;
  if (remove.Prepare(db, (std::string("DELETE FROM folded WHERE pid = ?") + kRemovedKeys).c_str()) != 0 ||
      select.Prepare(db, (std::string(kRecordColumns) + "WHERE pid = ?").c_str()) != 0) {
    return -1;
  }
  std::vector<Record> process;
  Record record;
  for (const sqlite3_int64 pid : pids) {
    sqlite3_reset(remove.get());
    sqlite3_reset(select.get());
    int rc = sqlite3_bind_int64(remove.get(), 1, pid);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(select.get(), 1, pid);
    if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
    if (RemoveCounted(remove.get(), blocks, delta) != 0) return -1;
    process.clear();
    int step;
    while ((step = StepRecord(select.get(), &record)) > 0) process.push_back(record);
    if (step < 0) return -1;
    rows->AddProcess(&process);
  }
  return 0;
}

}  // namespace

int FoldChanges::Apply(sqlite3* db) const {
  constexpr size_t kFewChanges = 4096;
  const size_t touched = pids_.size() + added_alone_.size() + removed_alone_.size();
  if (touched > kFewChanges) {
    sqlite3_int64 rows = 0;
    if (FoldRows(db, &rows) != 0) return -1;
    if (static_cast<sqlite3_int64>(touched) * 4 > rows) return FoldAll(db);
  }
  sqlite3_int64 delta = 0;
  FoldBlocks blocks;
  RowWriter writer;
  if (blocks.Prepare(db) != 0 || writer.Prepare(db, &blocks) != 0) return -1;
  // Removals first: an id freed by a removal may be given to a record added after it.
  if (!removed_alone_.empty() && RemoveAlone(db, removed_alone_, &blocks, &delta) != 0) return -1;
  NewRows rows;
  if (!added_alone_.empty() && AddAlone(db, added_alone_, &rows) != 0) return -1;
  if (!pids_.empty() && RefoldProcesses(db, pids_, &blocks, &rows, &delta) != 0) return -1;
  if (rows.Insert(&writer, &delta) != 0 || blocks.Flush(db) != 0) return -1;
  return AddToCount(db, delta);
}

int FoldChanges::Start(sqlite3* db) {
  const int kept = FoldKept(db);
  if (kept != 0) return kept < 0 ? -1 : 0;
  return FoldAll(db);
}

int FoldEnsure(sqlite3* db) {
  const int kept = FoldKept(db);
  if (kept != 0) return kept < 0 ? -1 : 0;
  Transaction txn(db);
  if (txn.Begin() != 0 || FoldChanges::Start(db) != 0) return -1;
  return txn.Commit();
}

}  // namespace kalosys
