// The block counts of the folded log's orders (connlog_blocks.h). The SQL texts are put together from
// the fixed column names of the orders only; every value is bound.
#include "connlog_blocks.h"

#include <vector>

#include "err.h"

namespace kalosys {

// The index here is the idx stored in fold_blocks and the position in Note's keys and in the
// RETURNING list of a removal, so the three sequences have to change together.
const char* const kOrderColumns[kFoldOrders] = {"time",   "time_down",   "who",   "who_down",
                                                "client", "client_down", "descr", "descr_down",
                                                "type",   "type_down"};

namespace {

int StepDone(sqlite3_stmt* s) {
  const int rc = sqlite3_step(s);
  return rc == SQLITE_DONE ? 0 : KALO_FAIL_DB(rc);
}

int BindBlob(sqlite3_stmt* s, int index, const std::string& bytes) {
  // The transient binding makes SQLite copy the bytes. An empty string still has a non-null data
  // pointer, so it is bound as an empty BLOB; a NULL would match nothing in the comparisons on k
  // and place.
  const int rc = sqlite3_bind_blob(s, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  return rc == SQLITE_OK ? 0 : KALO_FAIL_DB(rc);
}

std::string ColumnBlob(sqlite3_stmt* s, int column) {
  // SQLite gives a null pointer for a zero-length BLOB, so an empty key or place comes back as an
  // empty string. The bytes are copied because the pointer ends with the next step or reset.
  const void* data = sqlite3_column_blob(s, column);
  const int size = sqlite3_column_bytes(s, column);
  return data != nullptr && size > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(size))
                                     : std::string();
}

// The rows of order from (key, place) on, at most limit of them.
std::string RowsFrom(int order) {
  const std::string column = kOrderColumns[order];
  // The row comparison and the sort both follow the order's (column, place) index, so SQLite seeks
  // to the first row and reads on without sorting.
  return "SELECT " + column + ", place FROM folded WHERE (" + column + ", place) >= (?, ?) ORDER BY " +
         column + ", place LIMIT ?";
}

int InsertBlock(sqlite3* db, int order, const std::string& key, const std::string& place,
                sqlite3_int64 rows) {
  Stmt insert;
  // When Flush cuts a block, its first piece has the name of a stored row; REPLACE puts the
  // smaller count over the old one.
  if (insert.Prepare(db, "INSERT OR REPLACE INTO fold_blocks(idx, k, place, rows) VALUES(?, ?, ?, ?)") != 0)
    return -1;
  int rc = sqlite3_bind_int(insert.get(), 1, order);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(insert.get(), 4, rows);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  if (BindBlob(insert.get(), 2, key) != 0 || BindBlob(insert.get(), 3, place) != 0) return -1;
  return StepDone(insert.get());
}

// Cuts the rows of order from (key, place), count of them, into blocks of kBlockRows, the first of
// them named (key, place) as before.
int Cut(sqlite3* db, int order, const std::string& key, const std::string& place, sqlite3_int64 count) {
  Stmt rows;
  if (rows.Prepare(db, RowsFrom(order).c_str()) != 0 || BindBlob(rows.get(), 1, key) != 0 ||
      BindBlob(rows.get(), 2, place) != 0) {
    return -1;
  }
  // The limit alone ends the range: count rows on from the name is where the next block starts.
  int rc = sqlite3_bind_int64(rows.get(), 3, count);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  // The first block keeps the name passed in, even if no row has that name any more, so rows that
  // sort between it and the first row read still fall into it.
  std::string block_key = key, block_place = place;
  sqlite3_int64 seen = 0, in_block = 0;
  while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
    // A tail under 128 rows stays in the last block. With 600 rows, the cut at 256 leaves 344 and
    // is made; at 512 only 88 are left, so the blocks are 256 and 344.
    if (in_block == kBlockRows && count - seen >= kBlockRows / 2) {
      if (InsertBlock(db, order, block_key, block_place, in_block) != 0) return -1;
      block_key = ColumnBlob(rows.get(), 0);
      block_place = ColumnBlob(rows.get(), 1);
      in_block = 0;
    }
    ++seen;
    ++in_block;
  }
  // A count of 0 reads no rows, yet the block is still written with 0, so an empty log has the
  // ('', '') block that Note looks for.
  if (rc != SQLITE_DONE) return KALO_FAIL_DB(rc);
  // Fewer rows than counted would be a fault of the counts; the last block takes what is there.
  return InsertBlock(db, order, block_key, block_place, in_block);
}

// The block's count moved by delta, its new count into *rows.
int AddBlockRows(sqlite3_stmt* update, int order, const std::string& key, const std::string& place,
                 sqlite3_int64 delta, sqlite3_int64* rows) {
  sqlite3_reset(update);
  int rc = sqlite3_bind_int64(update, 1, delta);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(update, 2, order);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  if (BindBlob(update, 3, key) != 0 || BindBlob(update, 4, place) != 0) return -1;
  rc = sqlite3_step(update);
  // No row returned means that no block has this name, which is an error here, since Note took the
  // name from the table.
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? KALO_FAIL(ORVEX_ERR_DB) : KALO_FAIL_DB(rc);
  *rows = sqlite3_column_int64(update, 0);
  sqlite3_reset(update);
  return 0;
}

int DropBlock(sqlite3_stmt* drop, int order, const std::string& key, const std::string& place) {
  sqlite3_reset(drop);
  const int rc = sqlite3_bind_int(drop, 1, order);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  if (BindBlob(drop, 2, key) != 0 || BindBlob(drop, 3, place) != 0 || StepDone(drop) != 0) return -1;
  return 0;
}

}  // namespace

std::string DownKey(const std::string& key) {
  // The closing 0xff puts a longer text before its own prefix: "ab" becomes 9e 9d ff and "a"
  // becomes 9e ff, so "ab" comes first. Without it "a" would be the shorter 9e and sort ahead.
  std::string down(key.size() + 1, '\xff');
  for (size_t i = 0; i < key.size(); ++i)
    down[i] = static_cast<char>(0xff - static_cast<unsigned char>(key[i]));
  return down;
}

int FoldBlocks::Prepare(sqlite3* db) {
  // The block holding a row is the one with the greatest name not after the row's, which is one
  // backward step in the primary key.
  return find_.Prepare(db,
                       "SELECT idx, k, place FROM fold_blocks WHERE (idx, k, place) <= (?, ?, ?)"
                       " ORDER BY idx DESC, k DESC, place DESC LIMIT 1");
}

int FoldBlocks::Note(const std::string (&keys)[kFoldOrders], const std::string& place, int delta) {
  sqlite3_stmt* s = find_.get();
  for (int order = 0; order < kFoldOrders; ++order) {
    sqlite3_reset(s);
    const int rc = sqlite3_bind_int(s, 1, order);
    if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
    if (BindBlob(s, 2, keys[order]) != 0 || BindBlob(s, 3, place) != 0) return -1;
    const int step = sqlite3_step(s);
    // Every order has a first block of ('', ''), before every row.
    if (step != SQLITE_ROW) return step == SQLITE_DONE ? KALO_FAIL(ORVEX_ERR_DB) : KALO_FAIL_DB(step);
    // With no block of its own at or before the row, an order above 0 would get the last block of
    // a lower order; the idx tells them apart.
    if (sqlite3_column_int(s, 0) != order) return KALO_FAIL(ORVEX_ERR_DB);
    // Stored blocks stay as they are until Flush, so a row removed and added again with equal keys
    // meets the same entry, and the two cancel to 0.
    deltas_[std::make_tuple(order, ColumnBlob(s, 1), ColumnBlob(s, 2))] += delta;
  }
  sqlite3_reset(s);
  return 0;
}

// Runs after the change's rows are in folded and the removed ones are out, because Cut reads them
// from there by the new counts.
int FoldBlocks::Flush(sqlite3* db) {
  Stmt update;
  if (update.Prepare(
          db,
          "UPDATE fold_blocks SET rows = rows + ? WHERE idx = ? AND k = ? AND place = ? RETURNING rows") != 0)
    return -1;
  Stmt drop;
  if (drop.Prepare(db, "DELETE FROM fold_blocks WHERE idx = ? AND k = ? AND place = ?") != 0) return -1;
  for (const auto& entry : deltas_) {
    if (entry.second == 0) continue;
    const int order = std::get<0>(entry.first);
    const std::string& key = std::get<1>(entry.first);
    const std::string& place = std::get<2>(entry.first);
    sqlite3_int64 rows = 0;
    if (AddBlockRows(update.get(), order, key, place, entry.second, &rows) != 0) return -1;
    // A block of 1024 rows stays whole and one of 1025 is cut into 256, 256, 256 and 257. A fresh
    // block of 256 thus takes 769 more rows before it is cut again.
    if (rows > kMostBlockRows) {
      if (Cut(db, order, key, place, rows) != 0) return -1;
    } else if (rows == 0 && !(key.empty() && place.empty())) {
      // Its range joins the block before it, which counts nothing more.
      if (DropBlock(drop.get(), order, key, place) != 0) return -1;
    }
  }
  deltas_.clear();
  return 0;
}

int BuildBlocks(sqlite3* db) {
  Stmt count;
  // FoldAll stores this count before it calls here; it is the limit for the cut of every order.
  if (count.Prepare(db, "SELECT rows FROM fold_state") != 0) return -1;
  const int rc = sqlite3_step(count.get());
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? KALO_FAIL(ORVEX_ERR_DB) : KALO_FAIL_DB(rc);
  const sqlite3_int64 rows = sqlite3_column_int64(count.get(), 0);
  for (int order = 0; order < kFoldOrders; ++order) {
    // Empty key and place sort before any row, so this names the first block that later lookups
    // rely on.
    if (Cut(db, order, std::string(), std::string(), rows) != 0) return -1;
  }
  return 0;
}

const char* const kBlocksOfOrderSql =
    "SELECT k, place, rows FROM fold_blocks WHERE idx = ? ORDER BY k, place";

int FindBlock(sqlite3* db, int order, sqlite3_int64 start, std::string* key, std::string* place,
              sqlite3_int64* skip) {
  Stmt blocks;
  if (blocks.Prepare(db, kBlocksOfOrderSql) != 0) return -1;
  return FindBlockWith(blocks.get(), order, start, key, place, skip);
}

int FindBlockWith(sqlite3_stmt* blocks, int order, sqlite3_int64 start, std::string* key, std::string* place,
                  sqlite3_int64* skip) {
  // SQLite refuses to bind on a statement that is still being stepped, so a kept statement has to
  // be reset before it comes back here.
  int rc = sqlite3_bind_int(blocks, 1, order);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  // before: the rows ahead of the block named in *key and *place.
  sqlite3_int64 before = 0, rows = 0;
  key->clear();
  place->clear();
  while ((rc = sqlite3_step(blocks)) == SQLITE_ROW) {
    // The test is on the block read in the round before. With blocks of 256, 344 and 300 rows and
    // start 300, the third round sees 256 + 344 > 300 and stops with the second block named and a
    // skip of 44.
    if (before + rows > start) break;
    before += rows;
    rows = sqlite3_column_int64(blocks, 2);
    *key = ColumnBlob(blocks, 0);
    *place = ColumnBlob(blocks, 1);
  }
  // SQLITE_DONE means the last block was reached: start lies in it, or past the end, where the
  // skip is no less than its row count.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return KALO_FAIL_DB(rc);
  *skip = start - before;
  return 0;
}

}  // namespace kalosys
