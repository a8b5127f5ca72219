// Ending n server processes that go on SIGTERM: the termination the methods run (hold, name check,
// SIGTERM, the wait, no SIGKILL), against the floor of sending SIGTERM to each and waiting until all
// have been reaped. As with a real server, the processes are the children of a parent of their own
// (here a small reaper, as smbd's main process is), which reaps each as it ends. The children are named
// smbd so the name check lets the signal through; starting them is not timed.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "termination/process_termination.h"

namespace kalobench {
namespace {

struct Servers {
  pid_t reaper = 0;
  std::vector<pid_t> pids;
};

bool Named(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  FILE* f = fopen(path.c_str(), "r");
  char name[32] = {};
  const bool named = f != nullptr && fgets(name, sizeof name, f) != nullptr && std::string(name) == "smbd\n";
  if (f != nullptr) fclose(f);
  return named;
}

// n children named smbd of a reaper that waits for them all and then ends; returns once each one
// carries its name.
Servers StartServers(int n) {
  int fds[2];
  if (pipe(fds) != 0) abort();
  Servers servers;
  servers.reaper = fork();
  if (servers.reaper < 0) abort();
  if (servers.reaper == 0) {
    close(fds[0]);
    for (int i = 0; i < n; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(fds[1]);
        prctl(PR_SET_NAME, "smbd");
        for (;;) pause();
      }
      if (pid < 0 || write(fds[1], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) _exit(1);
    }
    close(fds[1]);
    while (wait(nullptr) > 0) {
    }
    _exit(0);
  }
  close(fds[1]);
  pid_t pid = 0;
  while (read(fds[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid)) servers.pids.push_back(pid);
  close(fds[0]);
  if (static_cast<int>(servers.pids.size()) != n) abort();
  for (pid_t server : servers.pids) {
    while (!Named(server)) usleep(100);
  }
  return servers;
}

// Waits for the reaper, which ends once every server has ended and been reaped.
void WaitForReaper(const Servers& servers) { waitpid(servers.reaper, nullptr, 0); }

void BM_KickProcesses(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const Servers servers = StartServers(n);
    SessionList list;
    for (pid_t pid : servers.pids) {
      Session row;
      row.setValue(1, "CIFS", "bob", "192.0.2.9");
      row.pid = static_cast<unsigned int>(pid);
      list.push_back(row);
    }
    state.ResumeTiming();
    KickSDKSessions(list);
    state.PauseTiming();
    const bool all_ended =
        std::all_of(list.begin(), list.end(), [](const Session& row) { return row.pid == 0; });
    for (pid_t pid : servers.pids) kill(pid, SIGKILL);
    WaitForReaper(servers);
    state.ResumeTiming();
    // Told once, after the round's processes are gone: a process the termination missed.
    if (!all_ended) {
      state.SkipWithError("a process was still there");
      break;
    }
  }
}
BENCHMARK(BM_KickProcesses)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: SIGTERM to each, then the wait until all have been reaped.
void BM_KickFloor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const Servers servers = StartServers(n);
    state.ResumeTiming();
    for (pid_t pid : servers.pids) kill(pid, SIGTERM);
    WaitForReaper(servers);
  }
}
BENCHMARK(BM_KickFloor)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kalobench
