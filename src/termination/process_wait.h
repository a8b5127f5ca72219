// Waiting for held processes to end: on their pidfds where there are any, so the wait returns as soon
// as the last one has gone, and by probing the bare PID every few milliseconds elsewhere.
#pragma once

#include <vector>

#include "termination/held_process.h"

// Waits until the process of every hold has ended or deadline_ms have passed. Returns, per hold, whether
// its process has ended; a hold of nothing counts as ended, and so does a zombie.
std::vector<bool> WaitForEnd(const std::vector<const HeldProcess*>& holds, int deadline_ms);
