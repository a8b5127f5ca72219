// SQLite plumbing. Uses lstat (to refuse a link, FIFO or folder in place of a database or its journal
// before SQLite opens it and blocks on it), open with O_TMPFILE and linkat (or mkostemp and link where
// the file system has no O_TMPFILE), write, fsync, and the SQLite C API; every connection is opened for
// one call with SQLITE_OPEN_NOMUTEX, SQLITE_OPEN_NOFOLLOW and a busy timeout (but the connection
// log's reading one, which a process keeps: connlog_kept.cc).
// Crash safety: SQLite's default rollback journal with synchronous=FULL, and readers that open the file
// read-write without creating it, so the first reader after a writer was killed rolls its hot journal
// back instead of failing until a writer comes. A reader that may only read (the web server's group in
// a root of root's) is opened read-only by SQLite itself when the file refuses writing; it reads as
// any reader does, short of rolling a hot journal back. Chosen over WAL, which would need every reader
// to write its -shm file: a read-only reader could not read at all.
// A new database is built in memory, written to an unnamed file in its folder, fsynced and linked into
// place, so a writer killed while creating it leaves no file or a whole one, never an empty one. Its
// mode is 0600, 0640 in a setgid folder its group may read (NewFileMode); SQLite gives a journal the mode of
// its database. Made by root in a folder of another user (a root-run tool in a developer's root), it
// gets the folder's owner with fchown, so that user can still open it; SQLite does the same for
// journals. Left out: a check that closes the race between the lstat and SQLite's open (the folders
// are root's or private).
#include "db.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "err.h"
#include "file_io.h"
#include "root.h"

namespace kalosys {

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;

// Returns 1 when path is a regular file (its size in *size), 0 when there is nothing there, -1 with the
// error set when something else is (a link, FIFO, device or folder) or lstat fails.
int CheckRegular(const std::string& path, off_t* size) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : KALO_FAIL_ERRNO(errno);
  if (!S_ISREG(st.st_mode)) return KALO_FAIL(ORVEX_ERR_DB);
  *size = st.st_size;
  return 1;
}

// Checks the database and the journal SQLite would read beside it. Returns as CheckRegular for path.
int CheckFiles(const std::string& path, off_t* size) {
  off_t unused;
  int state = CheckRegular(path, size);
  if (state <= 0) return state;
  return CheckRegular(path + "-journal", &unused) < 0 ? -1 : 1;
}

// Gives fd exactly mode (whatever the umask) and the content, on disk. Returns 0 or an errno value.
int FillFile(int fd, const struct stat& folder, mode_t mode, const unsigned char* data, size_t size) {
  if (fchmod(fd, mode) != 0) return errno;
  if (geteuid() == 0 && folder.st_uid != 0 && fchown(fd, folder.st_uid, folder.st_gid) != 0) return errno;
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return fsync(fd) == 0 ? 0 : errno;
}

// Links the unnamed file fd, filled with data, at path; an errno, 0 when placed (or another's first).
int LinkFilledTmpfile(int fd, const std::string& path, const struct stat& folder, mode_t mode,
                      const unsigned char* data, size_t size) {
  char fd_path[32];
  snprintf(fd_path, sizeof(fd_path), "/proc/self/fd/%d", fd);
  int err = FillFile(fd, folder, mode, data, size);
  if (err == 0 && linkat(AT_FDCWD, fd_path, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    err = errno;
    // Without /proc the descriptor itself is linked (Linux lets only a privileged process do so).
    if (err == ENOENT) err = linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
    if (err == EEXIST) err = 0;
  }
  return err;
}

// Where the folder's file system has no unnamed files: a temporary name beside path, linked at path
// and removed. An errno, 0 when placed (or another's first).
int PlaceThroughTempName(const std::string& dir, const std::string& path, const struct stat& folder,
                         mode_t mode, const unsigned char* data, size_t size) {
  // A kill before the unlink leaves this name behind: a database without rows, no secret in it.
  std::string temp = dir + "/." + path.substr(path.rfind('/') + 1) + ".XXXXXX";
  const int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return errno;
  int err = FillFile(fd, folder, mode, data, size);
  if (err == 0 && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) err = errno;
  unlink(temp.c_str());
  close(fd);
  return err;
}

// Puts a new file with data at path, whole or not at all, with private_mode or the group's read added
// as its folder asks (NewFileMode). Another process that linked its own first wins, which is success
// too. Returns 0, or -1 with the error set.
int PlaceNewFile(const std::string& path, mode_t private_mode, const unsigned char* data, size_t size) {
  const std::string dir = ParentDir(path);
  struct stat folder;
  if (stat(dir.c_str(), &folder) != 0) return KALO_FAIL_ERRNO(errno);
  const mode_t mode = NewFileMode(folder, private_mode);
  int err = 0;
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0) {
    err = LinkFilledTmpfile(fd, path, folder, mode, data, size);
    close(fd);
  } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    err = PlaceThroughTempName(dir, path, folder, mode, data, size);
  } else {
    return KALO_FAIL_ERRNO(errno);
  }
  if (err != 0) return KALO_FAIL_ERRNO(err);
  // The new name must survive a crash as the content does.
  int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return KALO_FAIL_ERRNO(errno);
  err = fsync(dir_fd) == 0 ? 0 : errno;
  close(dir_fd);
  return err == 0 ? 0 : KALO_FAIL_ERRNO(err);
}

// Creates the database at path with schema, unless one is there by then. Returns 0, or -1.
int CreateDatabase(const std::string& path, mode_t mode, const char* schema) {
  Db memory;
  int rc = sqlite3_open_v2(":memory:", memory.out(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  // The version write makes the first page even when schema creates nothing: never an empty file.
  if (DbExec(memory.get(), schema) != 0 || DbExec(memory.get(), "PRAGMA user_version = 0") != 0) return -1;
  sqlite3_int64 size = 0;
  unsigned char* image = sqlite3_serialize(memory.get(), "main", &size, 0);
  if (image == nullptr) return KALO_FAIL(ORVEX_ERR_NOMEM);
  int placed = PlaceNewFile(path, mode, image, static_cast<size_t>(size));
  sqlite3_free(image);
  return placed;
}

int OpenChecked(const std::string& path, Db* db) {
  int rc = sqlite3_open_v2(path.c_str(), db->out(), kOpenFlags, nullptr);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  sqlite3_busy_timeout(db->get(), kDbBusyTimeoutMs);
  return 0;
}

}  // namespace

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

int DbCheckRead(const std::string& path, struct stat* st) {
  if (lstat(path.c_str(), st) != 0) return errno == ENOENT ? 0 : KALO_FAIL_ERRNO(errno);
  if (!S_ISREG(st->st_mode)) return KALO_FAIL(ORVEX_ERR_DB);
  off_t unused;
  if (CheckRegular(path + "-journal", &unused) < 0) return -1;
  return st->st_size == 0 ? 0 : 1;
}

int DbOpenRead(const std::string& path, Db* db) {
  off_t size = 0;
  int state = CheckFiles(path, &size);
  if (state <= 0) return state;
  // Only a writer killed at creation by an older build leaves an empty file: nothing was stored.
  if (size == 0) return 0;
  return OpenChecked(path, db) == 0 ? 1 : -1;
}

int DbOpenWrite(const std::string& path, mode_t file_mode, const char* schema, Db* db) {
  if (MakeDirs(ParentDir(path), 0700) != 0) return -1;
  off_t size = 0;
  int state = CheckFiles(path, &size);
  if (state < 0) return -1;
  if (state == 0) {
    if (CreateDatabase(path, file_mode, schema) != 0) return -1;
    state = CheckFiles(path, &size);
    if (state <= 0) return state < 0 ? -1 : KALO_FAIL(ORVEX_ERR_DB);
  }
  if (OpenChecked(path, db) != 0) return -1;
  return DbExec(db->get(), schema);
}

int DbOpenWriteExisting(const std::string& path, const char* schema, Db* db) {
  off_t size = 0;
  int state = CheckFiles(path, &size);
  if (state <= 0) return state;
  if (OpenChecked(path, db) != 0) return -1;
  return DbExec(db->get(), schema) == 0 ? 1 : -1;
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
