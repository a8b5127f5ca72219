// The kept connection of the connection log. Uses lstat (the checks of DbOpenRead, every call),
// getpid, and the SQLite C API: SQLITE_FCNTL_HAS_MOVED tells when the path names another file than
// the one the connection has open (renamed over or removed), and PRAGMA data_version, which changes
// whenever another connection has committed to the database, tells when the kept rows are stale. The
// connection only reads, so nothing of its own moves data_version; both statements are reset after
// each use, so no read lock outlives a call. A process that forked drops the parent's connection
// without closing it (SQLite connections do not cross fork). Rows are kept only up to 16 MiB.
// Left out: keeping more than one database.
#include "connlog_kept.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "db.h"
#include "err.h"

namespace kalosys {

namespace {

constexpr size_t kMaxKeptBlock = 16u << 20;

struct Free {
  void operator()(void* p) const { free(p); }
};

struct KeptLog {
  pid_t pid = 0;
  std::string path;
  dev_t device = 0;
  std::unique_ptr<Db> db;
  sqlite3_stmt* version = nullptr;
  sqlite3_stmt* select = nullptr;
  bool has_rows = false;
  sqlite3_int64 data_version = 0;
  std::unique_ptr<char, Free> block;  // a copy of the last block, or null for no row
  size_t size = 0;
  int count = 0;

  void Forget() {
    has_rows = false;
    block.reset();
    size = 0;
    count = 0;
  }
  void Close() {
    Forget();
    sqlite3_finalize(version);
    sqlite3_finalize(select);
    version = select = nullptr;
    db.reset();
  }
};

// Resets a statement when the call leaves, so that its read transaction ends with it.
class ResetAtEnd {
 public:
  explicit ResetAtEnd(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~ResetAtEnd() { sqlite3_reset(stmt_); }
  ResetAtEnd(const ResetAtEnd&) = delete;
  ResetAtEnd& operator=(const ResetAtEnd&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

std::mutex kept_mutex;
KeptLog* const kept = new KeptLog();  // never destroyed: readers may run while the process exits

// A copy of the kept rows with their text pointers moved into the copy. Returns the count, or -1.
int CopyKept(const KeptLog& log, KALO_CURCONN** records) {
  if (log.count == 0) return 0;
  char* copy = static_cast<char*>(malloc(log.size));
  if (copy == nullptr) return KALO_FAIL(ORVEX_ERR_NOMEM);
  memcpy(copy, log.block.get(), log.size);
  KALO_CURCONN* out = reinterpret_cast<KALO_CURCONN*>(copy);
  const char* from = log.block.get();
  for (int i = 0; i < log.count; ++i) {
    for (char** text : {&out[i].time, &out[i].from, &out[i].who, &out[i].descr}) {
      *text = copy + (*text - from);
    }
  }
  *records = out;
  return log.count;
}

bool Moved(sqlite3* db) {
  int moved = 1;
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved != 0;
}

int Open(KeptLog* log, const std::string& path, dev_t device, const char* select) {
  log->Close();
  auto db = std::make_unique<Db>();
  const int opened = DbOpenRead(path, db.get());
  if (opened <= 0) return opened;
  int rc = sqlite3_prepare_v2(db->get(), "PRAGMA data_version", -1, &log->version, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db->get(), select, -1, &log->select, nullptr);
  log->db = std::move(db);
  if (rc != SQLITE_OK) {
    KALO_FAIL_DB(rc);
    log->Close();
    return -1;
  }
  log->pid = getpid();
  log->path = path;
  log->device = device;
  return 1;
}

int Read(KeptLog* log, ConnlogRowReader read, size_t size_guess, KALO_CURCONN** records) {
  sqlite3_int64 version;
  {
    const ResetAtEnd reset(log->version);
    const int rc = sqlite3_step(log->version);
    if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
    version = sqlite3_column_int64(log->version, 0);
  }
  if (log->has_rows && version == log->data_version) return CopyKept(*log, records);
  log->Forget();
  size_t size = 0;
  int count;
  {
    const ResetAtEnd reset(log->select);
    count = read(log->select, size_guess, records, &size);
  }
  if (count < 0 || size > kMaxKeptBlock) return count;
  if (count > 0) {
    log->block.reset(static_cast<char*>(malloc(size)));
    if (log->block == nullptr) return count;  // served all the same, only not kept
    memcpy(log->block.get(), *records, size);
    // The kept copy's texts point into the copy itself.
    KALO_CURCONN* own = reinterpret_cast<KALO_CURCONN*>(log->block.get());
    const char* base = reinterpret_cast<const char*>(*records);
    for (int i = 0; i < count; ++i) {
      for (char** text : {&own[i].time, &own[i].from, &own[i].who, &own[i].descr}) {
        *text = log->block.get() + (*text - base);
      }
    }
  }
  log->size = size;
  log->count = count;
  log->data_version = version;
  log->has_rows = true;
  return count;
}

}  // namespace

int ReadConnlogKept(const std::string& path, const char* select, ConnlogRowReader read,
                    KALO_CURCONN** records) {
  *records = nullptr;
  dev_t device = 0;
  off_t file_size = 0;
  const int state = DbCheckRead(path, &device, &file_size);
  if (state <= 0) return state;
  const std::lock_guard<std::mutex> lock(kept_mutex);
  if (kept->db != nullptr && kept->pid != getpid()) {
    // The parent's connection: dropped, never closed here.
    (void)kept->db.release();
    kept->version = kept->select = nullptr;
    kept->Forget();
  }
  if (kept->db == nullptr || kept->path != path || kept->device != device || Moved(kept->db->get())) {
    const int opened = Open(kept, path, device, select);
    if (opened <= 0) return opened;
  }
  const int count = Read(kept, read, static_cast<size_t>(file_size), records);
  // A failed read may have left the connection in any state: the next call opens a new one.
  if (count < 0) kept->Close();
  return count;
}

}  // namespace kalosys
