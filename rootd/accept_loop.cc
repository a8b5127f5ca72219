// SIGCHLD, SIGTERM and SIGINT are blocked except inside ppoll, so none can slip in between a check and
// the wait; their handlers only set flags. Children are reaped with waitpid(WNOHANG) after every wake.
// A child restores the default dispositions, serves its one connection and _exits.
#include "accept_loop.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "kalo/kalo_sys.h"
#include "wire.h"

namespace kalorootd {

namespace {

volatile sig_atomic_t stop_requested = 0;

void OnStop(int) { stop_requested = 1; }
void OnChild(int) {}

void SetTimeouts(int fd) {
  struct timeval timeout = {kPeerTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// True when the peer of fd may use the service.
bool PeerAllowed(int fd, uid_t web_uid) {
  struct ucred peer = {};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    syslog(LOG_ERR, "kalo-rootd: the peer of a connection cannot be told: refused");
    return false;
  }
  if (peer.uid == 0 || peer.uid == web_uid) return true;
  syslog(LOG_ERR, "kalo-rootd: a connection of uid %u (pid %d) refused", static_cast<unsigned>(peer.uid),
         static_cast<int>(peer.pid));
  return false;
}

[[noreturn]] void ServeConnection(int fd, const ServiceContext& context) {
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  SetTimeouts(fd);
  // Nothing of an earlier request lives here, but the library's state is per thread: start clean.
  ORVEXErrSetEx(ORVEX_ERR_NONE, nullptr, 0);
  std::string request;
  std::string answer;
  switch (ReadRequest(fd, &request)) {
    case ReadStatus::kOk:
      answer = ServeRequestText(context, request);
      break;
    case ReadStatus::kTooLarge:
      syslog(LOG_ERR, "kalo-rootd: a request over %zu bytes refused", kMaxRequest);
      answer = "{\"code\":" + std::to_string(kCodeBadRequest) + "}";
      break;
    case ReadStatus::kBroken:
      _exit(0);
  }
  WriteAnswer(fd, answer);
  // What the peer still sends is read and dropped (within the timeout), so that closing with unread
  // bytes cannot reset the connection before the peer has read its answer.
  shutdown(fd, SHUT_WR);
  char rest[16384];
  for (size_t dropped = 0; dropped <= kMaxRequest;) {
    const ssize_t n = recv(fd, rest, sizeof rest, 0);
    if (n <= 0) break;
    dropped += static_cast<size_t>(n);
  }
  close(fd);
  _exit(0);
}

void Reap(int* children, const ServiceContext& context) {
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    --*children;
    // A child that died serving a login cannot free its slot itself.
    if (context.login_slots != nullptr) context.login_slots->ReleaseOwner(pid);
    if (WIFSIGNALED(status))
      syslog(LOG_ERR, "kalo-rootd: the child serving a request died of signal %d", WTERMSIG(status));
  }
}

// Stops on SIGTERM and SIGINT and reaps on SIGCHLD, those three blocked but while waiting; SIGPIPE
// ignored. The signal mask to wait with.
sigset_t InstallSignals() {
  struct sigaction action = {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = OnChild;
  action.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, during_wait;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGCHLD);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &during_wait);
  sigdelset(&during_wait, SIGCHLD);
  sigdelset(&during_wait, SIGTERM);
  sigdelset(&during_wait, SIGINT);
  return during_wait;
}

// Takes one waiting connection and, when its peer may ask, serves it in a child of its own.
void AcceptOne(int listen_fd, uid_t web_uid, const ServiceContext& context, int* children) {
  const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // Out of descriptors, the pending connection stays ready: wait a little rather than spin.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      syslog(LOG_ERR, "kalo-rootd: accept failed: %s", strerror(errno));
      usleep(100000);
    }
    return;
  }
  if (!PeerAllowed(fd, web_uid)) {
    close(fd);
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(listen_fd);
    ServeConnection(fd, context);
  }
  if (pid < 0) syslog(LOG_ERR, "kalo-rootd: fork failed: %s", strerror(errno));
  if (pid > 0) ++*children;
  close(fd);
}

}  // namespace

int RunAcceptLoop(int listen_fd, uid_t web_uid, const ServiceContext& context) {
  const sigset_t during_wait = InstallSignals();
  int children = 0;
  while (!stop_requested) {
    Reap(&children, context);
    // At the limit only the children are waited for; connections wait in the backlog.
    struct pollfd listener = {listen_fd, POLLIN, 0};
    const int ready = ppoll(&listener, children < kMaxChildren ? 1 : 0, nullptr, &during_wait);
    if (ready < 0 && errno != EINTR) {
      syslog(LOG_ERR, "kalo-rootd: ppoll failed: %s", strerror(errno));
      return 1;
    }
    if (ready > 0 && (listener.revents & POLLIN) != 0) AcceptOne(listen_fd, web_uid, context, &children);
  }
  // Requests under way finish: a termination is not cut off half done.
  while (children > 0) {
    int status = 0;
    if (waitpid(-1, &status, 0) < 0) break;
    --children;
  }
  return 0;
}

}  // namespace kalorootd
