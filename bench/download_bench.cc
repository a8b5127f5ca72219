// The report of "download": the whole handler on a real root with standard output sent to /dev/null,
// so the time is the module's and stdio's, not a terminal's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "bench/bench_root.h"
#include "bench/bench_sizes.h"
#include "methods/handlers.h"
#include "recording_host.h"

namespace kalobench {
namespace {

// Points stdout at /dev/null for its life and back at the old descriptor afterwards.
class StdoutToNull {
 public:
  StdoutToNull() {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  ~StdoutToNull() {
    fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  StdoutToNull(const StdoutToNull&) = delete;
  StdoutToNull& operator=(const StdoutToNull&) = delete;

 private:
  int saved_;
};

void BM_DownloadMethod(benchmark::State& state) {
  const BenchRoot& root = BenchRoot::Use(static_cast<size_t>(state.range(0)));
  kalohost::HostRequest request(kalotest::AdminContext());
  request.context().session_file = root.session_file();
  kalohost::HostResponse response;
  {
    StdoutToNull quiet;
    for (auto _ : state) {
      CurrentConnectionDownload(&request, &response);
    }
  }
  if (response.output_enabled()) state.SkipWithError("download did not write its own response");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DownloadMethod)->Apply(ConnectionCounts);

}  // namespace
}  // namespace kalobench
