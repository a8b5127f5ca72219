// Ending n server processes that go on SIGTERM: the termination the methods run (hold, name check,
// SIGTERM, the wait on the pidfds, no SIGKILL), against the floor of sending SIGTERM to each and reaping
// it. The children are named smbd so the name check lets the signal through; starting them is not timed.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "termination/process_termination.h"

namespace kalobench {
namespace {

// n children named smbd that wait for a signal; returns once each one carries its name.
std::vector<pid_t> StartServers(int n) {
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
      prctl(PR_SET_NAME, "smbd");
      for (;;) pause();
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    for (;;) {
      FILE* f = fopen(path.c_str(), "r");
      char name[32] = {};
      const bool named =
          f != nullptr && fgets(name, sizeof name, f) != nullptr && std::string(name) == "smbd\n";
      if (f != nullptr) fclose(f);
      if (named) break;
      usleep(100);
    }
  }
  return pids;
}

void Reap(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

void BM_KickProcesses(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<pid_t> pids = StartServers(n);
    SessionList list;
    for (pid_t pid : pids) {
      Session row;
      row.setValue(1, "CIFS", "bob", "192.0.2.9");
      row.pid = static_cast<unsigned int>(pid);
      list.push_back(row);
    }
    state.ResumeTiming();
    KickSDKSessions(list);
    state.PauseTiming();
    for (const Session& row : list) {
      if (row.pid != 0) state.SkipWithError("a process was still there");
    }
    Reap(pids);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_KickProcesses)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: SIGTERM to each, then reaping each, which returns once it has ended.
void BM_KickFloor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<pid_t> pids = StartServers(n);
    state.ResumeTiming();
    for (pid_t pid : pids) kill(pid, SIGTERM);
    Reap(pids);
  }
}
BENCHMARK(BM_KickFloor)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kalobench
