// The child uses SQLite's C API alone, so it does not depend on the library it damages.
#include "database_plant.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kalorel {

bool SqlOn(const std::string& path, const std::string& sql, std::string* error) {
  sqlite3* db = nullptr;
  char* message = nullptr;
  // An open that fails leaves message null, so the text then comes from sqlite3_errmsg. It must be
  // read before sqlite3_close, because it belongs to the handle.
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
  if (!ok) *error = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  sqlite3_close(db);
  return ok;
}

bool DieInsideTransaction(const std::string& path, const std::string& sql, std::string* error) {
  const pid_t pid = fork();
  if (pid < 0) {
    *error = "fork failed";
    return false;
  }
  if (pid == 0) {
    sqlite3* db = nullptr;
    // BEGIN IMMEDIATE takes the write lock before sql runs, and no COMMIT follows, so what sql
    // changes stays uncommitted.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA cache_size = 1; BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      // _exit skips the exit handlers and stdio buffers inherited from the parent. A normal exit
      // status also tells the parent that the kill was not reached.
      _exit(3);
    }
    // SIGKILL cannot be caught, so SQLite gets no chance to roll back or to delete its journal.
    raise(SIGKILL);
    _exit(4);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
    *error = "the writer did not die inside its transaction (status " + std::to_string(status) + ")";
    return false;
  }
  // Dying is not enough: sql that changes too few pages to overflow the cache leaves the database
  // file untouched and its journal not yet hot.
  if (!IsHotJournal(path + "-journal")) {
    *error = "the writer left no hot journal";
    return false;
  }
  return true;
}

std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  std::string answer;
  // Opened for writing so that SQLite can first roll back a hot journal; the check may therefore
  // change the file and remove its journal.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK) {
    answer = std::string("cannot check: ") + sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      answer += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return answer;
}

bool IsHotJournal(const std::string& path) {
  static const unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  unsigned char head[8] = {};
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // A journal shorter than eight bytes counts as not hot.
  const bool read_all = read(fd, head, sizeof(head)) == static_cast<ssize_t>(sizeof(head));
  close(fd);
  return read_all && memcmp(head, kMagic, sizeof(head)) == 0;
}

long long FileSize(const std::string& path) {
  // lstat measures a symbolic link itself, not its target.
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace kalorel
