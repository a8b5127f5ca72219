// The search filter on the gathered rows: an ASCII search text, and non-ASCII ones, which send every
// upper-casing of the row texts that hold non-ASCII letters through ICU.
#include <benchmark/benchmark.h>

#include "bench/bench_root.h"
#include "bench/bench_sizes.h"
#include "list_filters.h"
#include "session/filters.h"
#include "session/session.h"

namespace kalobench {
namespace {

// Texts that occur in some rows and not in most: a share, a non-ASCII share and a non-ASCII user.
const char* const kFilters[] = {"proj", "überw", "JÜRGEN"};

// Arguments: connections, index into kFilters.
void BM_SearchFilter(benchmark::State& state) {
  const SessionList& gathered = GatheredList(static_cast<size_t>(state.range(0)));
  const std::string filter = kFilters[state.range(1)];
  size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SessionList list = gathered;
    state.ResumeTiming();
    if (!SessionListWithQuery(filter, list)) state.SkipWithError("filter failed");
    kept = list.size();
    state.PauseTiming();
    list.clear();
    state.ResumeTiming();
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.SetLabel(filter);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void FilterCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rows", "filter"});
  for (long rows : {1000L, 10000L, 100000L, 1000000L}) {
    for (long filter = 0; filter < 3; ++filter) b->Args({rows, filter});
  }
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_SearchFilter)->Apply(FilterCases);

// Upper-casing one row's five texts, the filter's inner work, without the list.
void BM_RowQuery(benchmark::State& state) {
  const SessionList& gathered = GatheredList(1000);
  const char* const query = state.range(0) == 0 ? "PROJ" : "ÜBERW";
  for (auto _ : state) {
    size_t matches = 0;
    for (const Session& row : gathered) matches += SessionMatchesQuery(row, query) ? 1 : 0;
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(gathered.size()));
}
BENCHMARK(BM_RowQuery)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kalobench
