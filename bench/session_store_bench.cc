// Ending k web sessions in a session file of n lines through the web session store: the read that
// finds them and the removal, which rewrites the file once per session (each rewrite is atomic, with
// fsync), so its time grows with k times n.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bench/bench_root.h"
#include "bench/conn_data.h"
#include "recording_host.h"
#include "termination/web_session_store.h"

namespace kalobench {
namespace {

constexpr uint64_t kSeed = 7;

// A root of its own with run/sessions and run/sessions.access.time, removed at the end.
class StoreRoot {
 public:
  StoreRoot() {
    if (!root_.ok() || !root_.MakeFolder("run/sessions.access.time")) abort();
    setenv("KALO_ROOT", root_.path().c_str(), 1);
  }

  std::string session_file() const { return root_.Path("run/sessions"); }
  std::string access_folder() const { return session_file() + ".access.time"; }

 private:
  kalotest::TempRoot root_;
};

// k requests spread over the file, each naming the user and address of exactly one session.
HttpKickSessionList KickRequests(const std::vector<WebSessionInfo>& infos, size_t k) {
  HttpKickSessionList kicks;
  const size_t step = infos.size() / k;
  for (size_t i = 0; i < k; ++i) {
    HttpKickSession kick;
    kick.who = infos[i * step].user;
    kick.from = infos[i * step].client;
    kicks.push_back(kick);
  }
  return kicks;
}

// Arguments: k sessions to end, n lines in the file.
void BM_KickWebSessions(benchmark::State& state) {
  const size_t k = static_cast<size_t>(state.range(0));
  const size_t n = static_cast<size_t>(state.range(1));
  StoreRoot root;
  kalohost::HostRequest request(kalotest::AdminContext());
  request.context().session_file = root.session_file();
  const std::string file = MakeSessionFile(n, kSeed);
  const std::vector<WebSessionInfo> infos = SessionInfos(n, kSeed);
  const HttpKickSessionList requested = KickRequests(infos, k);
  for (auto _ : state) {
    state.PauseTiming();
    WriteFileOrDie(root.session_file(), file);
    for (const WebSessionInfo& info : infos) WriteFileOrDie(root.access_folder() + "/" + info.id, "");
    HttpKickSessionList kicks = requested;
    state.ResumeTiming();
    const bool found = FindHttpKickSessions(&request, kicks);
    const bool removed = KickHttpSessions(&request, kicks);
    state.PauseTiming();
    size_t ids = 0;
    for (const HttpKickSession& kick : kicks) ids += kick.session_ids.size();
    if (!found || !removed || ids != k) state.SkipWithError("the sessions were not all ended");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KickWebSessions)
    ->ArgNames({"k", "n"})
    ->Args({10, 1000})
    ->Args({1000, 10000})
    ->Unit(benchmark::kMillisecond);

// The read alone: one pass over the n lines.
void BM_FindWebSessions(benchmark::State& state) {
  const size_t k = static_cast<size_t>(state.range(0));
  const size_t n = static_cast<size_t>(state.range(1));
  StoreRoot root;
  kalohost::HostRequest request(kalotest::AdminContext());
  request.context().session_file = root.session_file();
  WriteFileOrDie(root.session_file(), MakeSessionFile(n, kSeed));
  const HttpKickSessionList requested = KickRequests(SessionInfos(n, kSeed), k);
  for (auto _ : state) {
    HttpKickSessionList kicks = requested;
    if (!FindHttpKickSessions(&request, kicks)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(kicks);
  }
}
BENCHMARK(BM_FindWebSessions)
    ->ArgNames({"k", "n"})
    ->Args({10, 1000})
    ->Args({1000, 10000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kalobench
