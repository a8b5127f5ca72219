// SQLite through its C interface: sqlite3_open_v2 without following a symbolic link, a busy timeout so
// parallel requests wait for each other's transactions, and prepared statements only (outside texts are
// bound, never pasted into SQL). The file is made by open(2) with mode 0600 before SQLite opens it, and
// SQLite gives its journal the file's mode.
#include "host/cgi/cgi_state_db.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "host/host_log.h"

namespace kalocgi {

namespace {

constexpr int kBusyTimeoutMs = 10000;

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS login_failures("
    " account TEXT NOT NULL, client TEXT NOT NULL, failures INTEGER NOT NULL,"
    " locked_until INTEGER NOT NULL, lockouts INTEGER NOT NULL, last_failure INTEGER NOT NULL,"
    " PRIMARY KEY(account, client));"
    "CREATE TABLE IF NOT EXISTS unaudited_calls("
    " client TEXT PRIMARY KEY, minute INTEGER NOT NULL, calls INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS unwritten_summaries("
    " client TEXT NOT NULL, minute INTEGER NOT NULL, calls INTEGER NOT NULL, PRIMARY KEY(client, minute));";

bool MakePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the file with its mode, so SQLite never makes it with a wider one. Only a missing file is
// opened here: closing any descriptor of the file drops every POSIX lock this process holds on it,
// those of SQLite's connections on other threads (the FastCGI host's logins) included. The mutex keeps
// such a connection from opening the file between its making and that close.
bool MakeFile(const std::string& path) {
  static std::mutex making;
  const std::lock_guard<std::mutex> lock(making);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return true;  // SQLite refuses what is no file itself
  if (errno != ENOENT) return false;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

StateDb::StateDb(const std::string& root) {
  const std::string var = root + "/var";
  const std::string folder = var + "/cgi-state";
  if ((mkdir(var.c_str(), 0755) != 0 && errno != EEXIST) || !MakePrivateFolder(folder)) {
    KALO_HOST_LOG("Fail to create folder %s", folder.c_str());
    return;
  }
  const std::string path = folder + "/state.db";
  if (!MakeFile(path)) {
    KALO_HOST_LOG("Fail to open file %s", path.c_str());
    return;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK || sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK ||
      sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    KALO_HOST_LOG("Fail to open database %s: %s", path.c_str(), db ? sqlite3_errmsg(db) : "no memory");
    sqlite3_close(db);
    return;
  }
  db_ = db;
}

StateDb::~StateDb() {
  if (in_transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}

bool StateDb::Begin() {
  if (db_ == nullptr) return false;
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    KALO_HOST_LOG("Fail to begin a transaction: %s", sqlite3_errmsg(db_));
    return false;
  }
  in_transaction_ = true;
  return true;
}

bool StateDb::Commit() {
  if (!in_transaction_) return false;
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    KALO_HOST_LOG("Fail to commit a transaction: %s", sqlite3_errmsg(db_));
    return false;
  }
  in_transaction_ = false;
  return true;
}

StateQuery::StateQuery(const StateDb& db, const char* sql) {
  if (!db.ok()) return;
  if (sqlite3_prepare_v2(db.get(), sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    KALO_HOST_LOG("Fail to prepare a statement: %s", sqlite3_errmsg(db.get()));
    return;
  }
  ok_ = true;
}

StateQuery::~StateQuery() { sqlite3_finalize(stmt_); }

StateQuery& StateQuery::Bind(int index, const std::string& text) {
  if (ok_)
    ok_ = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
          SQLITE_OK;
  return *this;
}

StateQuery& StateQuery::Bind(int index, long long number) {
  if (ok_) ok_ = sqlite3_bind_int64(stmt_, index, number) == SQLITE_OK;
  return *this;
}

bool StateQuery::Step() {
  if (!ok_) return false;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    KALO_HOST_LOG("Fail to run a statement: %s", sqlite3_errmsg(sqlite3_db_handle(stmt_)));
    ok_ = false;
  }
  return false;
}

long long StateQuery::Number(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string StateQuery::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  return text == nullptr ? std::string()
                         : std::string(reinterpret_cast<const char*>(text),
                                       static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

}  // namespace kalocgi
