// Internal: a read connection to one database that a process keeps from call to call, with its
// prepared statements, so that a long-lived process (the FastCGI host) neither reopens the file nor
// parses its schema on every call. Every use checks the path as DbOpenRead does and reopens when the
// path names another file, the file's inode, size or modification time changed, or the process is
// another (after fork). Statements are reset after each use
// by their users (KeptStatement), so no read lock outlives a call. Not thread-safe: callers hold a
// mutex of their own.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "db.h"

namespace kalosys {

class KeptConnection {
 public:
  // Enough for the folded log's reader, which keeps a page statement for each order.
  static constexpr int kStatements = 32;

  KeptConnection() = default;
  ~KeptConnection() = delete;  // kept for the life of the process
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  // Makes the connection ready for path: 1 when it is (a new one when the file changed; then *reopened
  // is true), 0 when there is no database (nothing stored), -1 with the error set. *file_size is the
  // file's size.
  int Use(const std::string& path, bool* reopened, off_t* file_size);
  // The statement of slot (0 to kStatements - 1) with sql, prepared on first use; null with the error
  // set. A slot always holds the same sql.
  sqlite3_stmt* Statement(int slot, const char* sql);
  // The connection Use made ready; null before.
  sqlite3* db() const { return db_ != nullptr ? db_->get() : nullptr; }
  // Closes the connection, e.g. after a failed call, so that the next use opens a new one.
  void Close();

 private:
  pid_t pid_ = 0;
  std::string path_;
  struct stat file_ = {};
  std::unique_ptr<Db> db_;
  sqlite3_stmt* statements_[kStatements] = {};
};

// Resets a statement when the scope ends, so that its read transaction ends with it.
class StatementReset {
 public:
  explicit StatementReset(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~StatementReset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  StatementReset(const StatementReset&) = delete;
  StatementReset& operator=(const StatementReset&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace kalosys
