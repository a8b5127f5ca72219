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

// The pidfds of the processes still there into *fds (their indexes into *owners); those held by PID
// alone are probed now. True when some of those are still there and must be probed again.
bool GatherWaits(const std::vector<const HeldProcess*>& holds, std::vector<bool>* ended,
                 std::vector<pollfd>* fds, std::vector<size_t>* owners) {
  fds->clear();
  owners->clear();
  bool probing = false;
  for (size_t i = 0; i < holds.size(); ++i) {
    if ((*ended)[i]) continue;
    const HeldProcess& hold = *holds[i];
    if (hold.held() && hold.pidfd() >= 0) {
      fds->push_back({hold.pidfd(), POLLIN, 0});
      owners->push_back(i);
    } else if (!hold.held() || hold.Signal(0) != 0) {
      (*ended)[i] = true;
    } else {
      probing = true;
    }
  }
  return probing;
}

void ProbeEach(const std::vector<const HeldProcess*>& holds, const std::vector<size_t>& owners,
               std::vector<bool>* ended) {
  for (size_t owner : owners) {
    if (holds[owner]->Signal(0) != 0) (*ended)[owner] = true;
  }
}

}  // namespace

std::vector<bool> WaitForEnd(const std::vector<const HeldProcess*>& holds, int deadline_ms) {
  std::vector<bool> ended(holds.size(), false);
  const int64_t deadline = NowMs() + deadline_ms;
  std::vector<pollfd> fds;
  std::vector<size_t> owners;
  for (;;) {
    const bool probing = GatherWaits(holds, &ended, &fds, &owners);
    if (fds.empty() && !probing) return ended;
    const int64_t left = deadline - NowMs();
    if (left <= 0) return ended;
    const int64_t timeout = probing ? std::min(left, kProbeStepMs) : left;
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(timeout));
    if (ready < 0 && errno != EINTR) {
      // No poll to wait with: a probe step's pause, then the pidfds are asked one by one.
      const timespec step = {0, kProbeStepMs * 1000000};
      nanosleep(&step, nullptr);
      ProbeEach(holds, owners, &ended);
      continue;
    }
    // Readable, or a hang-up or error on the descriptor: the process is no longer there to wait for.
    for (size_t k = 0; ready > 0 && k < fds.size(); ++k) {
      if (fds[k].revents != 0) ended[owners[k]] = true;
    }
  }
}
