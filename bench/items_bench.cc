// Paging and the JSON items: one page of 50 rows at the start and in the middle of the sorted list,
// every row as an item (what "download" makes), and the whole "list" handler on a real root.
#include <benchmark/benchmark.h>

#include <map>

#include "bench/bench_root.h"
#include "bench/bench_sizes.h"
#include "methods/handlers.h"
#include "methods/page.h"
#include "page_answer.h"
#include "recording_host.h"
#include "session/order.h"
#include "session/session.h"

namespace kalobench {
namespace {

constexpr int kPageRows = 50;

// The gathered rows in the default order of "list" (time, descending); made once per count.
const SessionList& SortedByTime(size_t rows) {
  static std::map<size_t, SessionList> lists;
  auto found = lists.find(rows);
  if (found != lists.end()) return found->second;
  SessionList& list = lists[rows];
  list = GatheredList(rows);
  list.sort(Session::Compare(Session::Compare::kTime, false));
  return list;
}

// Arguments: connections, where the page starts (0 the first row, 1 the middle of the list).
void BM_Page(benchmark::State& state) {
  const SessionList& list = SortedByTime(static_cast<size_t>(state.range(0)));
  const int start = state.range(1) == 0 ? 0 : static_cast<int>(list.size() / 2);
  for (auto _ : state) {
    Json::Value items = PageItems(list, start, kPageRows);
    if (items.size() != kPageRows) state.SkipWithError("short page");
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_Page)
    ->ArgNames({"rows", "middle"})
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Every row as its JSON item.
void BM_AllItems(benchmark::State& state) {
  const SessionList& list = SortedByTime(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Json::Value items = PageItems(list, 0, -1);
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AllItems)->Apply(ConnectionCounts);

// The handler of "list" with a page of 50, default order, optionally with a search text.
void BM_ListMethod(benchmark::State& state) {
  const BenchRoot& root = BenchRoot::Use(static_cast<size_t>(state.range(0)));
  kalohost::HostRequest request(kalotest::AdminContext());
  request.context().session_file = root.session_file();
  request.params()["limit"] = kPageRows;
  if (state.range(1) != 0) request.params()["filter"] = "proj";
  for (auto _ : state) {
    kalohost::HostResponse response;
    CurrentConnectionEnum(&request, &response);
    if (response.state() != kalohost::HostResponse::State::kSuccess) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(response.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListMethod)
    ->ArgNames({"rows", "filter"})
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kalobench
