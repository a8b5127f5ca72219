// The wait polls the pidfds with the time left; a process held by PID alone caps each poll at a short
// probe step, since nothing but a probe tells that it went.
#include "termination/process_wait.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <time.h>

#include <algorithm>

namespace {

constexpr int64_t kProbeStepMs = 10;

int64_t NowMs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

std::vector<bool> WaitForEnd(const std::vector<const HeldProcess*>& holds, int deadline_ms) {
  std::vector<bool> ended(holds.size(), false);
  const int64_t deadline = NowMs() + deadline_ms;
  std::vector<pollfd> fds;
  std::vector<size_t> owners;
  for (;;) {
    fds.clear();
    owners.clear();
    bool probing = false;
    for (size_t i = 0; i < holds.size(); ++i) {
      if (ended[i]) continue;
      const HeldProcess& hold = *holds[i];
      if (hold.held() && hold.pidfd() >= 0) {
        fds.push_back({hold.pidfd(), POLLIN, 0});
        owners.push_back(i);
      } else if (!hold.held() || hold.Signal(0) != 0) {
        ended[i] = true;
      } else {
        probing = true;
      }
    }
    if (fds.empty() && !probing) return ended;
    const int64_t left = deadline - NowMs();
    if (left <= 0) return ended;
    const int64_t timeout = probing ? std::min(left, kProbeStepMs) : left;
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(timeout));
    if (ready < 0 && errno != EINTR) {
      // No poll to wait with: a probe step's pause, then the pidfds are asked one by one.
      const timespec step = {0, kProbeStepMs * 1000000};
      nanosleep(&step, nullptr);
      for (size_t k = 0; k < fds.size(); ++k) {
        if (holds[owners[k]]->Signal(0) != 0) ended[owners[k]] = true;
      }
      continue;
    }
    // Readable, or a hang-up or error on the descriptor: the process is no longer there to wait for.
    for (size_t k = 0; ready > 0 && k < fds.size(); ++k) {
      if (fds[k].revents != 0) ended[owners[k]] = true;
    }
  }
}
