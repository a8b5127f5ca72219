// The CGI host's own state that outlives a request and a restart: failed logins and the counts of calls
// without a session. One SQLite database, var/cgi-state/state.db (mode 0600 in a 0700 folder: it names
// accounts and addresses). Changes run in BEGIN IMMEDIATE transactions, so parallel requests take
// turns and none can act on a count that another is changing.
#pragma once

#include <sqlite3.h>

#include <string>

namespace kalocgi {

class StateDb {
 public:
  // Opens root's state database, making the folder, the file and the tables when missing.
  explicit StateDb(const std::string& root);
  ~StateDb();
  StateDb(const StateDb&) = delete;
  StateDb& operator=(const StateDb&) = delete;

  bool ok() const { return db_ != nullptr; }
  sqlite3* get() const { return db_; }

  // A write transaction; the destructor rolls back one that was not committed. False (logged) on failure.
  bool Begin();
  bool Commit();

 private:
  sqlite3* db_ = nullptr;
  bool in_transaction_ = false;
};

// A prepared statement with its values bound by position from 1.
class StateQuery {
 public:
  StateQuery(const StateDb& db, const char* sql);
  ~StateQuery();
  StateQuery(const StateQuery&) = delete;
  StateQuery& operator=(const StateQuery&) = delete;

  StateQuery& Bind(int index, const std::string& text);
  StateQuery& Bind(int index, long long number);
  // True for a row, false at the end or on failure (then ok() is false, logged).
  bool Step();
  bool ok() const { return ok_; }
  long long Number(int column) const;
  std::string Text(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

}  // namespace kalocgi
