// One page of "list" and "list_by_user" through the whole handler on a real root whose log the
// writers keep folded: every sort key and direction, the first page and one in the middle.
#include <benchmark/benchmark.h>

#include "bench/bench_root.h"
#include "methods/handlers.h"
#include "recording_host.h"

namespace kalobench {
namespace {

constexpr int kPageRows = 50;
const char* const kKeys[] = {"time", "who", "from", "descr", "type"};

// Arguments: connections, key (0 time ... 4 type), ascending (0 or 1), middle (0 the first page).
void Page(benchmark::State& state, void (*handler)(KALO::APIRequest*, KALO::APIResponse*), bool by_user) {
  const size_t rows = static_cast<size_t>(state.range(0));
  const BenchRoot& root = BenchRoot::Use(rows);
  kalohost::HostRequest request(kalotest::AdminContext());
  request.context().session_file = root.session_file();
  if (by_user) request.context().user = "alice7";
  request.params()["limit"] = kPageRows;
  request.params()["sort_by"] = kKeys[state.range(1)];
  request.params()["sort_direction"] = state.range(2) != 0 ? "ASC" : "DESC";
  // The middle of the folded rows, about a third of the records.
  if (state.range(3) != 0) request.params()["start"] = static_cast<int>(by_user ? 20 : rows / 6);
  // The first call after this process made the root pays a one-off that a fresh process does not
  // (about 160 ms at 1M rows): it stays out of the timed pages.
  {
    kalohost::HostResponse response;
    handler(&request, &response);
    if (response.state() != kalohost::HostResponse::State::kSuccess) state.SkipWithError("list failed");
  }
  for (auto _ : state) {
    kalohost::HostResponse response;
    handler(&request, &response);
    if (response.state() != kalohost::HostResponse::State::kSuccess) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(response.data());
  }
}

void BM_ListPage(benchmark::State& state) { Page(state, CurrentConnectionEnum, false); }
void BM_ListByUserPage(benchmark::State& state) { Page(state, CurrentConnectionEnumByUser, true); }

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rows", "key", "asc", "middle"});
  for (long rows : {1000L, 1000000L, 4000000L}) {
    for (long key = 0; key < 5; ++key) {
      for (long asc : {0L, 1L}) {
        for (long middle : {0L, 1L}) b->Args({rows, key, asc, middle});
      }
    }
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ListPage)->Apply(Sizes);
BENCHMARK(BM_ListByUserPage)->Apply(Sizes);

}  // namespace
}  // namespace kalobench
