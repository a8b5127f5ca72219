// Sorting the gathered rows by each key of Session::Compare, in both directions, on prefixed handles
// (SortSessionList), and with std::list::sort, whose order it keeps, for reference.
#include <benchmark/benchmark.h>

#include "bench/bench_root.h"
#include "bench/bench_sizes.h"
#include "prefix_sort.h"
#include "session/session.h"

namespace kalobench {
namespace {

// Arguments: connections, key (0 time ... 4 type), ascending (0 or 1).
template <bool kListSort>
void BM_Sort(benchmark::State& state) {
  const SessionList& gathered = GatheredList(static_cast<size_t>(state.range(0)));
  const Session::Compare compare(static_cast<int>(state.range(1)), state.range(2) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    SessionList list = gathered;
    state.ResumeTiming();
    if (kListSort) {
      list.sort(compare);
    } else {
      SortSessionList(list, compare);
    }
    benchmark::DoNotOptimize(list);
    state.PauseTiming();
    list.clear();
    state.ResumeTiming();
  }
  state.counters["rows_sorted"] = static_cast<double>(gathered.size());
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
BENCHMARK_TEMPLATE(BM_Sort, false)->Name("BM_Sort")->Apply(SortCases);
BENCHMARK_TEMPLATE(BM_Sort, true)->Name("BM_ListSortReference")->Apply(SortCases);

}  // namespace
}  // namespace kalobench
