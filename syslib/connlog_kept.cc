// The connection log's kept rows, on the kept read connection (kept_db.h). PRAGMA data_version, which
// changes whenever another connection has committed to the database, tells when the rows are stale;
// the connection only reads, so nothing of its own moves it. A file written over in place is seen by the
// kept connection (kept_db.h), which then starts without rows. Rows are kept only up to 16 MiB; a new
// connection (another file, another root, after fork) starts without rows. Left out: keeping the rows of
// more than one database.
#include "connlog_kept.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "err.h"
#include "kept_db.h"

namespace kalosys {

namespace {

constexpr size_t kMaxKeptBlock = 16u << 20;

// Set by KALOCurConnKeepRows; off, a read keeps the connection but not a copy of its rows.
std::atomic<bool> keep_rows{false};
constexpr int kVersionSlot = 0;
constexpr int kSelectSlot = 1;

struct Free {
  void operator()(void* p) const { free(p); }
};

struct KeptRows {
  bool valid = false;
  sqlite3_int64 data_version = 0;
  std::unique_ptr<char, Free> block;  // a copy of the last block, its texts pointing into it; null for no row
  size_t size = 0;
  int count = 0;

  void Forget() {
    valid = false;
    block.reset();
    size = 0;
    count = 0;
  }
};

std::mutex kept_mutex;
// Never destroyed: readers may run while the process exits.
KeptConnection* const kept_connection = new KeptConnection();
KeptRows* const kept_rows = new KeptRows();

// Copies a block of count records and size bytes to to, moving its text pointers along.
void CopyBlock(const char* from, size_t size, int count, char* to) {
  memcpy(to, from, size);
  KALO_CURCONN* out = reinterpret_cast<KALO_CURCONN*>(to);
  for (int i = 0; i < count; ++i) {
    for (char** text : {&out[i].time, &out[i].from, &out[i].who, &out[i].descr}) *text = to + (*text - from);
  }
}

int CopyKept(const KeptRows& rows, KALO_CURCONN** records) {
  if (rows.count == 0) return 0;
  char* copy = static_cast<char*>(malloc(rows.size));
  if (copy == nullptr) return KALO_FAIL(ORVEX_ERR_NOMEM);
  CopyBlock(rows.block.get(), rows.size, rows.count, copy);
  *records = reinterpret_cast<KALO_CURCONN*>(copy);
  return rows.count;
}

int Read(const char* select_sql, ConnlogRowReader read, size_t size_guess, KALO_CURCONN** records) {
  sqlite3_stmt* version_stmt = kept_connection->Statement(kVersionSlot, "PRAGMA data_version");
  sqlite3_stmt* select = kept_connection->Statement(kSelectSlot, select_sql);
  if (version_stmt == nullptr || select == nullptr) return -1;
  sqlite3_int64 version;
  {
    const StatementReset reset(version_stmt);
    const int rc = sqlite3_step(version_stmt);
    if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
    version = sqlite3_column_int64(version_stmt, 0);
  }
  if (keep_rows.load() && kept_rows->valid && version == kept_rows->data_version)
    return CopyKept(*kept_rows, records);
  kept_rows->Forget();
  size_t size = 0;
  int count;
  {
    const StatementReset reset(select);
    count = read(select, size_guess, records, &size);
  }
  if (count < 0 || !keep_rows.load() || size > kMaxKeptBlock) return count;
  if (count > 0) {
    kept_rows->block.reset(static_cast<char*>(malloc(size)));
    if (kept_rows->block == nullptr) return count;  // served all the same, only not kept
    CopyBlock(reinterpret_cast<const char*>(*records), size, count, kept_rows->block.get());
  }
  kept_rows->size = size;
  kept_rows->count = count;
  kept_rows->data_version = version;
  kept_rows->valid = true;
  return count;
}

}  // namespace

int ReadConnlogKept(const std::string& path, const char* select, ConnlogRowReader read,
                    KALO_CURCONN** records) {
  *records = nullptr;
  const std::lock_guard<std::mutex> lock(kept_mutex);
  bool reopened = false;
  off_t file_size = 0;
  const int state = kept_connection->Use(path, &reopened, &file_size);
  if (state <= 0) return state;
  if (reopened) kept_rows->Forget();
  const int count = Read(select, read, static_cast<size_t>(file_size), records);
  // A failed read may have left the connection in any state: the next call opens a new one.
  if (count < 0) {
    kept_connection->Close();
    kept_rows->Forget();
  }
  return count;
}

}  // namespace kalosys

extern "C" void KALOCurConnKeepRows(int keep) { kalosys::keep_rows.store(keep != 0); }
