// Internal: the connection log kept folded by its writers, one row per server process as the listings
// show it (kalo/connlog_rows.h), with the sort keys as BLOBs (memcmp, then length: the listings' byte
// order), an index for every key in both directions with the log's own order for ties, the upper-cased
// search text and the count of rows. Every writer notes the records it adds and removes and refolds
// the processes they touch in its own transaction, so the fold never disagrees with the records.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <set>
#include <vector>

namespace kalosys {

// What one writer's transaction changed in the records.
class FoldChanges {
 public:
  // Folds the records anew where the log keeps no fold or a stale one, inside the caller's write
  // transaction, before its changes. Returns 0, or -1 with the error set.
  static int Start(sqlite3* db);
  void Added(sqlite3_int64 id, sqlite3_int64 pid);
  void Removed(sqlite3_int64 id, sqlite3_int64 pid);
  // Brings the folded rows up to the records, inside the caller's transaction. Returns 0, or -1 with
  // the error set.
  int Apply(sqlite3* db) const;

 private:
  std::set<sqlite3_int64> pids_;  // processes to fold again
  std::vector<sqlite3_int64> added_alone_;
  std::vector<sqlite3_int64> removed_alone_;
};

// Folds a log that was written without its fold (an older version's) or changed around it, in a
// transaction of its own; a log whose fold is current is left alone. Returns 0, or -1 with the error set.
// Only writers call it: the web server never changes the log.
int FoldEnsure(sqlite3* db);

// The layout of the fold, in the log's user_version: a fold of another layout counts as none, so
// readers read the records and the next writer folds them again. 3: a whole fold numbers its rows in
// the default order.
constexpr int kFoldVersion = 3;

// The columns a listing sorts by, as Session::Compare numbers them.
constexpr int kFoldKeys = 5;

}  // namespace kalosys
