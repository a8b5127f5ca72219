// The service's loop: accepts connections on the listening socket, checks each peer by SO_PEERCRED
// (root or the web user only; anyone else gets no answer and a syslog line) and serves each
// connection in a child process of its own, at most kMaxChildren at once, so that a crash while
// serving one request never takes the service down. Returns on SIGTERM or SIGINT.
#pragma once

#include <sys/types.h>

#include "verbs.h"

namespace kalorootd {

constexpr int kMaxChildren = 32;
// At most this many of them serve logins (KALO_LOGINS_AT_ONCE is held to it).
constexpr int kMaxLoginChildren = kMaxChildren / 2;
// How long a peer may take to send its request, or to take the answer.
constexpr int kPeerTimeoutSeconds = 10;

// Serves listen_fd until asked to stop; the running children are waited for before it returns.
// Returns 0, or 1 when the loop could not run.
int RunAcceptLoop(int listen_fd, uid_t web_uid, const ServiceContext& context);

}  // namespace kalorootd
