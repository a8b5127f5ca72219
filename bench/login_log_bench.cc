// Reading the web server's session file as web login records (KALOCgiLoginUserCurrentLog), as every
// "list" does: n sessions in the form the host writes, one read a run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "bench/bench_root.h"
#include "bench/conn_data.h"
#include "kalo/kalo_sys.h"

namespace kalobench {
namespace {

void BM_LoginLogRead(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const kalotest::TempRoot root;
  if (!root.ok()) abort();
  const std::string path = root.Path("run/sessions");
  WriteFileOrDie(path, MakeSessionFile(n, 7));
  for (auto _ : state) {
    KALO_CURCONN* records = nullptr;
    const int count = KALOCgiLoginUserCurrentLog(path.c_str(), &records);
    if (count != static_cast<int>(n)) state.SkipWithError("the sessions were not all read");
    benchmark::DoNotOptimize(records);
    free(records);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoginLogRead)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kalobench
