// Sorting the gathered rows by each key of Session::Compare, in both directions, with the list's own
// stable merge sort, as the listing methods do.
#include <benchmark/benchmark.h>

#include "bench/bench_root.h"
#include "bench/bench_sizes.h"
#include "session/session.h"

namespace kalobench {
namespace {

// Arguments: connections, key (0 time ... 4 type), ascending (0 or 1).
void BM_Sort(benchmark::State& state) {
  const SessionList& gathered = GatheredList(static_cast<size_t>(state.range(0)));
  const Session::Compare compare(static_cast<int>(state.range(1)), state.range(2) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    SessionList list = gathered;
    state.ResumeTiming();
    list.sort(compare);
    benchmark::DoNotOptimize(list);
    state.PauseTiming();
    list.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void SortCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rows", "key", "asc"});
  for (long rows : {1000L, 10000L, 100000L, 1000000L}) {
    for (long key = Session::Compare::kTime; key <= Session::Compare::kType; ++key) {
      for (long ascending : {0L, 1L}) b->Args({rows, key, ascending});
    }
  }
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Sort)->Apply(SortCases);

}  // namespace
}  // namespace kalobench
