// Internal: the counts that let a reader of the folded log start a page anywhere without stepping
// through the rows before it. Each of the ten orders (a key ascending or descending, ties by place)
// is cut into blocks, each named by its first (key, place) and holding the count of rows from there
// to the next block; the writers keep the counts exact, cut a block that grew past kMostBlockRows and
// drop one that emptied. A descending order has a column of its own whose bytes are the key's
// inverted with 0xff after them, so that every order is one ascending index and a (key, place) seek.
#pragma once

#include <sqlite3.h>

#include <map>
#include <string>
#include <tuple>

#include "db.h"

namespace kalosys {

constexpr int kFoldOrders = 10;
constexpr sqlite3_int64 kBlockRows = 256;
constexpr sqlite3_int64 kMostBlockRows = 4 * kBlockRows;

// The column of order (key * 2, plus 1 for descending; keys as KALO_FOLD_TIME and on).
extern const char* const kOrderColumns[kFoldOrders];

// The bytes of a descending order's column for key: they order as the key does, reversed (texts
// hold no NUL, so no key byte becomes 0xff).
std::string DownKey(const std::string& key);

// The rows of one writer's change, counted into their blocks.
class FoldBlocks {
 public:
  int Prepare(sqlite3* db);
  // A folded row with the ten order columns keys and place added (delta 1) or removed (-1).
  int Note(const std::string (&keys)[kFoldOrders], const std::string& place, int delta);
  // Stores the counts, cuts the blocks grown too large and drops the emptied ones. Returns 0, or -1
  // with the error set.
  int Flush(sqlite3* db);

 private:
  Stmt find_;
  std::map<std::tuple<int, std::string, std::string>, sqlite3_int64> deltas_;
};

// Cuts every order of a freshly folded log into blocks. Returns 0, or -1 with the error set.
int BuildBlocks(sqlite3* db);

// The first row of the page at start in order: the block's (key, place) it lies in, and how far into
// that block. Returns 0, or -1 with the error set.
int FindBlock(sqlite3* db, int order, sqlite3_int64 start, std::string* key, std::string* place,
              sqlite3_int64* skip);
// The same on a statement prepared from kBlocksOfOrderSql (a kept one; the caller resets it).
extern const char* const kBlocksOfOrderSql;
int FindBlockWith(sqlite3_stmt* blocks, int order, sqlite3_int64 start, std::string* key, std::string* place,
                  sqlite3_int64* skip);

}  // namespace kalosys
