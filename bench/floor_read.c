/* kalo-bench-floor: the floor of any answer drawn from the connection log, the rows stepped through
 * with the SQLite C API and every column touched, as bench/compare's anchor. Prints the row count and
 * a checksum of the columns, so no read can be left out.
 *
 *   kalo-bench-floor DATABASE
 */
#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: kalo-bench-floor DATABASE\n");
    return 2;
  }
  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) {
    fprintf(stderr, "kalo-bench-floor: %s\n", db != NULL ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return 1;
  }
  sqlite3_stmt* stmt = NULL;
  if (sqlite3_prepare_v2(db, "SELECT pid,time,client,user,descr,type FROM connections", -1, &stmt, NULL) !=
      SQLITE_OK) {
    fprintf(stderr, "kalo-bench-floor: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return 1;
  }
  uint64_t rows = 0;
  uint64_t sum = 0;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    ++rows;
    sum += (uint64_t)sqlite3_column_int64(stmt, 0) + (uint64_t)sqlite3_column_int64(stmt, 5);
    for (int column = 1; column <= 4; ++column) {
      const unsigned char* text = sqlite3_column_text(stmt, column);
      const int bytes = sqlite3_column_bytes(stmt, column);
      sum += (uint64_t)bytes + (text != NULL && bytes > 0 ? text[bytes - 1] : 0);
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  if (rc != SQLITE_DONE) {
    fprintf(stderr, "kalo-bench-floor: the read stopped (%d)\n", rc);
    return 1;
  }
  printf("%llu %llu\n", (unsigned long long)rows, (unsigned long long)sum);
  return 0;
}
