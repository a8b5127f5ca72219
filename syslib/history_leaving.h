// Internal: the connection log's rows that its writers are about to remove, kept for the history. A
// connection is the same while its start, process, user and client are (a feeder may rename its type or
// resource from pass to pass, as when an SSH session starts its SFTP server).
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "kalo/kalo_sys.h"

namespace kalosys {

class LeavingRows {
 public:
  // Adds the rows of source in the log db that records (count of them) no longer hold. Returns 0, or -1
  // with the error set.
  int AddReplaced(sqlite3* db, const char* source, const KALO_CURCONN* records, int count);
  // Adds every row of the log db whose process is pid.
  int AddOfProcess(sqlite3* db, sqlite3_int64 pid);
  // Records the rows in the history as ended how. A history that cannot be written is named in syslog
  // and never fails the log's own write: the live table matters more than its past.
  void Record(int how) const;

 private:
  int AddRows(sqlite3_stmt* select, const KALO_CURCONN* keep, int keep_count);

  struct Row {
    unsigned int pid;
    int type;
    std::string time, from, who, descr;
  };
  std::vector<Row> rows_;
};

}  // namespace kalosys
