// The first page of the connection history (50 rows, newest first, with the total) at a million rows,
// as KALO.API.History asks for it: unfiltered, by type, by a day's time range a week back, a user's own
// and with a search text. The rows span 90 days, ten services, 500 users and connections of up to
// eight hours; the size setting is raised to hold them. Made once per process with SQLite directly
// into the file the library made, then read through KALOHistoryList.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "bench/bench_root.h"
#include "kalo/kalo_history.h"

namespace kalobench {
namespace {

constexpr long long kRows = 1000000;
constexpr long long kSpan = 90ll * 86400;

class HistoryRoot {
 public:
  HistoryRoot() {
    if (!root_.ok()) abort();
    setenv("KALO_ROOT", root_.path().c_str(), 1);
    WriteFileOrDie(root_.Path("etc/history.conf"), "keep_mib = 2048\n");
    KALO_CURCONN first = {1,
                          const_cast<char*>("2026/01/01 00:00:00"),
                          const_cast<char*>("192.0.2.1"),
                          const_cast<char*>("seed"),
                          const_cast<char*>(""),
                          KALO_CONN_CIFS};
    if (KALOHistoryRecordEnds(&first, 1, KALO_HISTORY_CLOSED, nullptr) != 1) abort();
    now_ = time(nullptr);
    sqlite3* db = nullptr;
    if (sqlite3_open(root_.Path("var/history.db").c_str(), &db) != SQLITE_OK) abort();
    const std::string now = std::to_string(now_);
    const std::string sql =
        "BEGIN; DELETE FROM history; "
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kRows - 1) +
        ") INSERT INTO history(pid, type, who, client, descr, started, ended, how, ended_by) "
        "SELECT 1000 + i, 0, 'user' || (i * 7919 % 500), "
        "'192.0.2.' || (i % 250), 'share' || (i % 40), 0, 0, 1 + i % 4, '' FROM n; "
        "UPDATE history SET type = CASE id % 10 WHEN 0 THEN 4 WHEN 1 THEN 5 WHEN 2 THEN 7 WHEN 3 THEN 8 "
        "WHEN 4 THEN 9 WHEN 5 THEN 10 WHEN 6 THEN 11 WHEN 7 THEN 12 WHEN 8 THEN 13 ELSE 10 END, "
        "ended = " +
        now + " - " + std::to_string(kSpan) + " + (id * " + std::to_string(kSpan) + ") / " +
        std::to_string(kRows) +
        "; UPDATE history SET started = ended - (id * 104729 % 28800); "
        "UPDATE history_span SET longest = 28800; COMMIT;";
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      fprintf(stderr, "%s\n", error != nullptr ? error : "");
      abort();
    }
    sqlite3_close(db);
  }
  long long now() const { return now_; }
  double FileMib() const {
    struct stat st;
    return stat(root_.Path("var/history.db").c_str(), &st) == 0 ? static_cast<double>(st.st_size) / (1 << 20)
                                                                : 0;
  }

 private:
  kalotest::TempRoot root_;
  long long now_ = 0;
};

const HistoryRoot& Root() {
  static const HistoryRoot* root = new HistoryRoot();
  return *root;
}

void Count(const KALO_HISTORY_ROW*, void* arg) { ++*static_cast<int*>(arg); }

enum Query { kAll, kByType, kByRange, kByUser, kBySearch };

void BM_HistoryFirstPage(benchmark::State& state) {
  const HistoryRoot& root = Root();
  KALO_HISTORY_QUERY query;
  KALOHistoryQueryInit(&query);
  query.limit = 50;
  switch (state.range(0)) {
    case kByType:
      query.type = KALO_CONN_SSH;
      break;
    case kByRange:
      query.since = root.now() - 8 * 86400;
      query.until = root.now() - 7 * 86400;
      break;
    case kByUser:
      query.user = "USER42";
      break;
    case kBySearch:
      query.filter = "share17";
      break;
  }
  long long total = 0;
  for (auto _ : state) {
    int rows = 0;
    if (KALOHistoryList(&query, Count, &rows, &total) != 50 || rows != 50)
      state.SkipWithError("no full page");
  }
  state.counters["total"] = static_cast<double>(total);
  state.counters["file_mib"] = root.FileMib();
}
BENCHMARK(BM_HistoryFirstPage)
    ->ArgName("all0_type1_range2_user3_search4")
    ->DenseRange(kAll, kBySearch)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kalobench
