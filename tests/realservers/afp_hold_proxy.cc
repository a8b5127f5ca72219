// DSI frames a message with a 16-byte header (flags, command, request id, error or offset, data
// length, reserved) followed by its data; the relay counts the client's requests by those lengths.
#include "afp_hold_proxy.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "run_program.h"

namespace synctest {

namespace {

// Relays one loopback TCP client to a local server, forwarding a set number of the client's DSI
// messages whole while passing the server's bytes on unframed. Start makes the listening socket
// and a wake pipe, then the constructor starts a thread that does all the relaying. That thread
// publishes its results through two atomics, and EndClient stops it by writing to the pipe and
// joining.
constexpr size_t kDsiHeader = 16;

// A send may take only part of the data, so this loops until all is out. MSG_NOSIGNAL turns a
// closed peer into a false return instead of a SIGPIPE that would end the test process.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The size of the first whole DSI message in buffer, 0 while it is not all there.
size_t WholeMessage(const std::string& buffer) {
  if (buffer.size() < kDsiHeader) return 0;
  const unsigned char* header = reinterpret_cast<const unsigned char*>(buffer.data());
  // The length is big-endian in bytes 8 to 11: 00 00 01 02 gives 258, so the whole message is 274
  // bytes. The casts keep a high byte of 0x80 or more from overflowing int when shifted.
  const size_t length = static_cast<size_t>(header[8]) << 24 | static_cast<size_t>(header[9]) << 16 |
                        static_cast<size_t>(header[10]) << 8 | header[11];
  return buffer.size() >= kDsiHeader + length ? kDsiHeader + length : 0;
}

}  // namespace

std::unique_ptr<AfpHoldProxy> AfpHoldProxy::Start(int server_port, int passed, std::string* error) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0 so that bind picks a free one; getsockname then reads it back into address.
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  int wake[2];
  if (listener < 0 || bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &size) != 0 ||
      pipe2(wake, O_CLOEXEC) != 0) {
    *error = std::string("the relay cannot listen: ") + strerror(errno);
    if (listener >= 0) close(listener);
    return nullptr;
  }
  return std::unique_ptr<AfpHoldProxy>(
      new AfpHoldProxy(listener, ntohs(address.sin_port), server_port, passed, wake[0], wake[1]));
}

// thread_ is declared last in the class, so every member Run reads is initialised before the
// thread starts.
AfpHoldProxy::AfpHoldProxy(int listener, int port, int server_port, int passed, int wake_read, int wake_write)
    : listener_(listener),
      port_(port),
      server_port_(server_port),
      passed_(passed),
      wake_read_(wake_read),
      wake_write_(wake_write),
      thread_([this] { Run(); }) {}

AfpHoldProxy::~AfpHoldProxy() {
  // The thread must be joined before its descriptors are closed, as it may still be polling them.
  EndClient();
  close(listener_);
  close(wake_read_);
  close(wake_write_);
}

void AfpHoldProxy::EndClient() {
  // A second call, such as the destructor's after a test's own, finds the thread already joined
  // and does nothing.
  if (!thread_.joinable()) return;
  const char byte = 0;
  while (write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void AfpHoldProxy::Run() {
  // Waiting on the pipe as well lets EndClient stop a relay that no client ever reached.
  struct pollfd accepting[2] = {{listener_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
  if (poll(accepting, 2, -1) <= 0 || (accepting[1].revents & POLLIN) != 0) return;
  const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(server_port_));
  if (server < 0 || connect(server, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
    if (server >= 0) close(server);
    close(client);
    return;
  }
  std::string pending;  // the client's bytes not yet passed on
  int passed = 0;
  char buffer[65536];
  for (;;) {
    struct pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[2].revents & POLLIN) != 0) break;
    // A hangup or error is also handled by recv, which still delivers remaining bytes before it
    // reports the end.
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = recv(server, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        server_closed_ = true;
        break;
      }
      // Once two requests have gone out, the next bytes from the server count as the login's
      // answer; the zero check keeps the first time.
      if (passed >= 2 && login_answered_ms_ == 0) login_answered_ms_ = kalotest::NowMs();
      if (!WriteAll(client, buffer, static_cast<size_t>(n))) break;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      // With passed_ at 2, the third request stays in pending and never reaches the server. The
      // client is still read after that, so its own closing is noticed.
      for (size_t size; passed < passed_ && (size = WholeMessage(pending)) != 0;) {
        if (!WriteAll(server, pending.data(), size)) break;
        pending.erase(0, size);
        ++passed;
      }
    }
  }
  close(server);
  close(client);
}

}  // namespace synctest
