// The connection sources on a real root: reading the connection log through the library, turning the
// records into rows, sorting and folding them, and the web login log of the session file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

#include "bench/bench_root.h"
#include "bench/bench_sizes.h"
#include "gather.h"
#include "recording_host.h"
#include "service_fold.h"
#include "sources/service_sessions.h"
#include "sources/web_sessions.h"

namespace kalobench {
namespace {

// KALOCurConnGet alone: the query and the one block of records.
void BM_ConnlogRead(benchmark::State& state) {
  BenchRoot::Use(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    KALO_CURCONN* records = nullptr;
    const int count = KALOCurConnGet(&records);
    if (count != state.range(0)) state.SkipWithError("wrong number of records");
    benchmark::DoNotOptimize(records);
    free(records);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ConnlogRead)->Apply(ConnectionCounts);

// GetSDKSessions: read, rows, sort by process and fold.
void BM_ServiceSource(benchmark::State& state) {
  BenchRoot::Use(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    SessionList list;
    if (!GetSDKSessions(list)) state.SkipWithError("source failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ServiceSource)->Apply(ConnectionCounts);

// The log's rows sorted by SDKSessionCmp, as the fold gets them; made once per count.
const SessionList& SortedServiceRows(size_t rows) {
  static std::map<size_t, SessionList> lists;
  auto found = lists.find(rows);
  if (found != lists.end()) return found->second;
  BenchRoot::Use(rows);
  KALO_CURCONN* records = nullptr;
  const int count = KALOCurConnGet(&records);
  SessionList& list = lists[rows];
  Session row;
  for (int i = count - 1; i >= 0; --i) {
    if (row.setValue(&records[i])) list.push_back(row);
  }
  free(records);
  list.sort(SDKSessionCmp);
  return list;
}

// SDKSessionListMerge alone, on a fresh copy of the sorted rows each time.
void BM_Fold(benchmark::State& state) {
  const SessionList& sorted = SortedServiceRows(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    SessionList list = sorted;
    state.ResumeTiming();
    SDKSessionListMerge(list);
    benchmark::DoNotOptimize(list);
    state.PauseTiming();
    list.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Fold)->Apply(ConnectionCounts);

// GetHttpSessions on the root's session file (a fixed number of web sessions).
void BM_WebSource(benchmark::State& state) {
  const BenchRoot& root = BenchRoot::Use(1000);
  kalohost::HostRequest request(kalotest::AdminContext());
  request.context().session_file = root.session_file();
  for (auto _ : state) {
    SessionList list;
    if (!GetHttpSessions(&request, list)) state.SkipWithError("source failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kWebSessions));
}
BENCHMARK(BM_WebSource)->Unit(benchmark::kMicrosecond);

// Both sources into one list, as every listing method starts.
void BM_Gather(benchmark::State& state) {
  const BenchRoot& root = BenchRoot::Use(static_cast<size_t>(state.range(0)));
  kalohost::HostRequest request(kalotest::AdminContext());
  request.context().session_file = root.session_file();
  for (auto _ : state) {
    SessionList list;
    if (!GatherConnections(&request, list)) state.SkipWithError("gather failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Gather)->Apply(ConnectionCounts);

}  // namespace
}  // namespace kalobench
