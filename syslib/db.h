// Internal: the SQLite handling shared by the connection log and the user database: opening for reading
// or writing, statements and transactions that clean up after themselves, and SQLite's result codes as
// library codes.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace kalosys {

// How long a call waits for another process's lock on a database before it fails.
constexpr int kDbBusyTimeoutMs = 5000;

// Records the library code for SQLite result rc (ORVEX_ERR_NOMEM or ORVEX_ERR_DB); returns -1.
int DbFail(int rc, const char* file, int line);
#define KALO_FAIL_DB(rc) ::kalosys::DbFail((rc), __FILE_NAME__, __LINE__)

class Db {
 public:
  Db() = default;
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  sqlite3* get() const { return db_; }
  sqlite3** out() { return &db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Stmt {
 public:
  Stmt() = default;
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  // Prepares sql on db. Returns 0, or -1 with the error set.
  int Prepare(sqlite3* db, const char* sql);
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Opens the database at path for reading: read-write when the file allows it, so that a hot journal
// left by a killed writer is rolled back, but never creating it. Returns 1 when opened, 0 when there is
// no file or an empty one (nothing was ever stored), -1 with the error set when it cannot be opened or
// is not a regular file (a link, FIFO or folder is refused before SQLite could block on it).
int DbOpenRead(const std::string& path, Db* db);

// The checks of DbOpenRead without the open: 1 for a regular file with something stored (its lstat in
// *st), 0 for no file or an empty one, -1 with the error set for anything else.
int DbCheckRead(const std::string& path, struct stat* st);

// Opens the database at path for writing, creating its folders (0700) and the file (with file_mode,
// the group's read added in a setgid folder its group may read; whole or not at all) as needed, and runs
// schema (statements that create what is missing). Returns 0, or -1 with the error set.
int DbOpenWrite(const std::string& path, mode_t file_mode, const char* schema, Db* db);

// Opens the database at path for writing only when it exists, then runs schema. Returns 1 when
// opened, 0 when there is no file, -1 with the error set.
int DbOpenWriteExisting(const std::string& path, const char* schema, Db* db);

// Runs sql that returns no rows. Returns 0, or -1 with the error set.
int DbExec(sqlite3* db, const char* sql);

// A write transaction, taken at once (BEGIN IMMEDIATE) so two writers never deadlock on the upgrade;
// rolled back unless Commit succeeded.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  int Begin();
  int Commit();

 private:
  sqlite3* db_;
  bool open_ = false;
};

}  // namespace kalosys
