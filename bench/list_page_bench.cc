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
  // The user with the most rows: root, shown as admin (about 1 % of the records).
  if (by_user) request.context().user = "admin";
  request.params()["limit"] = kPageRows;
  request.params()["sort_by"] = kKeys[state.range(1)];
  request.params()["sort_direction"] = state.range(2) != 0 ? "ASC" : "DESC";
  if (state.range(3) != 0 && !by_user) {
    // The middle of the folded rows, about a third of the records.
    request.params()["start"] = static_cast<int>(rows / 6);
  } else if (state.range(3) != 0) {
    // The middle of the user's rows, as the first page counts them.
    kalohost::HostResponse first;
    handler(&request, &first);
    if (first.state() != kalohost::HostResponse::State::kSuccess) state.SkipWithError("list failed");
    request.params()["start"] = static_cast<int>(first.data()["total"].asUInt64() / 2);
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
