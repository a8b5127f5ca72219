// The kept read connection. Uses lstat (the checks of DbOpenRead, every use), getpid, and the SQLite C
// API: SQLITE_FCNTL_HAS_MOVED tells when the path names another file than the one the connection has
// open (renamed over or removed). A file written over in place (cp) may keep the header counters that
// SQLite trusts its page cache by, so any change of inode, size or modification time opens the file
// afresh too. A process that forked drops its parent's connection without closing
// it: SQLite connections do not cross fork.
#include "kept_db.h"

#include <unistd.h>

#include "err.h"

namespace kalosys {

namespace {

bool Moved(sqlite3* db) {
  int moved = 1;
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved != 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

int KeptConnection::Use(const std::string& path, bool* reopened, off_t* file_size) {
  *reopened = false;
  if (db_ != nullptr && pid_ != getpid()) {
    (void)db_.release();
    for (sqlite3_stmt*& stmt : statements_) stmt = nullptr;
  }
  struct stat st;
  const int state = DbCheckRead(path, &st);
  if (state <= 0) return state;
  *file_size = st.st_size;
  // Taken before the read: a change during the read differs from it and is read at the next use.
  if (db_ != nullptr && path_ == path && SameFile(file_, st) && !Moved(db_->get())) return 1;
  Close();
  auto db = std::make_unique<Db>();
  const int opened = DbOpenRead(path, db.get());
  if (opened <= 0) return opened;
  db_ = std::move(db);
  pid_ = getpid();
  path_ = path;
  file_ = st;
  *reopened = true;
  return 1;
}

sqlite3_stmt* KeptConnection::Statement(int slot, const char* sql) {
  if (db_ == nullptr || slot < 0 || slot >= kStatements) {
    KALO_FAIL(ORVEX_ERR_INVALID);
    return nullptr;
  }
  if (statements_[slot] == nullptr) {
    const int rc = sqlite3_prepare_v2(db_->get(), sql, -1, &statements_[slot], nullptr);
    if (rc != SQLITE_OK) {
      KALO_FAIL_DB(rc);
      sqlite3_finalize(statements_[slot]);
      statements_[slot] = nullptr;
    }
  }
  return statements_[slot];
}

void KeptConnection::Close() {
  for (sqlite3_stmt*& stmt : statements_) {
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
  db_.reset();
}

}  // namespace kalosys
