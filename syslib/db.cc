// SQLite plumbing. Uses stat, open (O_CREAT|O_EXCL, to give a new database file its mode before SQLite
// sees it) and the SQLite C API; every connection is opened for one call with SQLITE_OPEN_NOMUTEX and a
// busy timeout. It uses SQLite's default rollback journal, not WAL: readers open the file read-only and
// then need no write access to a -shm file, which a web server running as another user may not have.
#include "db.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "err.h"
#include "root.h"

namespace kalosys {

int DbFail(int rc, const char* file, int line) {
  return Fail((rc & 0xff) == SQLITE_NOMEM ? ORVEX_ERR_NOMEM : ORVEX_ERR_DB, file, line);
}

Db::~Db() { sqlite3_close_v2(db_); }

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

int Stmt::Prepare(sqlite3* db, const char* sql) {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  return rc == SQLITE_OK ? 0 : KALO_FAIL_DB(rc);
}

int DbOpenRead(const std::string& path, Db* db) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    return KALO_FAIL(ORVEX_ERR_DB);
  }
  int rc = sqlite3_open_v2(path.c_str(), db->out(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  sqlite3_busy_timeout(db->get(), kDbBusyTimeoutMs);
  return 1;
}

int DbOpenWrite(const std::string& path, mode_t file_mode, const char* schema, Db* db) {
  if (MakeDirs(ParentDir(path), 0755) != 0) return -1;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file_mode);
  if (fd >= 0) {
    close(fd);
  } else if (errno != EEXIST) {
    return KALO_FAIL_ERRNO(errno);
  }
  int rc = sqlite3_open_v2(path.c_str(), db->out(),
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  sqlite3_busy_timeout(db->get(), kDbBusyTimeoutMs);
  return DbExec(db->get(), schema);
}

int DbExec(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? 0 : KALO_FAIL_DB(rc);
}

Transaction::~Transaction() {
  if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

int Transaction::Begin() {
  if (DbExec(db_, "BEGIN IMMEDIATE") != 0) return -1;
  open_ = true;
  return 0;
}

int Transaction::Commit() {
  if (DbExec(db_, "COMMIT") != 0) return -1;
  open_ = false;
  return 0;
}

}  // namespace kalosys
