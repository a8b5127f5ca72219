#include "ftp_control_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace synctest {

namespace {

long long NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The code of a final reply line: three digits and a space (a "NNN-" line continues the reply).
int FinalCode(const std::string& line) {
  if (line.size() < 4 || line[3] != ' ') return 0;
  for (int i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
  }
  return atoi(line.substr(0, 3).c_str());
}

}  // namespace

std::unique_ptr<FtpControlClient> FtpControlClient::LogIn(int port, const std::string& user,
                                                          const std::string& password, int timeout_ms,
                                                          std::string* error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = "socket failed";
    return nullptr;
  }
  // From here the client owns the socket, so every early return below closes it.
  std::unique_ptr<FtpControlClient> client(new FtpControlClient(fd));
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
    *error = "cannot connect to port " + std::to_string(port);
    return nullptr;
  }
  // The same struct is filled again, now with this end's address, whose port tells this connection
  // from others to the server.
  socklen_t length = sizeof(address);
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) == 0) {
    client->local_port_ = ntohs(address.sin_port);
  }
  // The order is the protocol's: greeting, user, password. Each reply has its own timeout_ms, so a
  // slow login may take three times that.
  const bool logged_in = client->ReadReply(timeout_ms) == 220 && client->Send("USER " + user) &&
                         client->ReadReply(timeout_ms) == 331 && client->Send("PASS " + password) &&
                         client->ReadReply(timeout_ms) == 230;
  if (!logged_in) {
    *error = "the login failed; the server said: " + client->replies_;
    return nullptr;
  }
  return client;
}

FtpControlClient::~FtpControlClient() { Close(); }

void FtpControlClient::Close() {
  if (fd_ >= 0) close(fd_);
  // The -1 makes a second Close, such as the destructor's, do nothing instead of closing a reused
  // descriptor.
  fd_ = -1;
}

bool FtpControlClient::Send(const std::string& line) {
  const std::string bytes = line + "\r\n";
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns writing to a closed connection into an error; SIGPIPE would end the test
    // program.
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Returns 0 when the time runs out, the connection ends or polling fails.
int FtpControlClient::ReadReply(int timeout_ms) {
  const long long deadline = NowMs() + timeout_ms;
  for (;;) {
    // Buffered lines come before any waiting: if one recv brings two replies, the second is
    // returned by the next call, even after the server has closed.
    for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      const std::string line = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
      replies_ += line;
      const int code = FinalCode(line);
      if (code != 0) return code;
    }
    if (closed_ || fd_ < 0) return 0;
    // The time left is computed anew each round, so a reply arriving in pieces cannot extend the
    // deadline.
    const long long left = deadline - NowMs();
    if (left <= 0) return 0;
    struct pollfd wait = {fd_, POLLIN, 0};
    const int ready = poll(&wait, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    char buffer[1024];
    const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      return 0;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

int FtpControlClient::Ask(const std::string& command, int timeout_ms) {
  return Send(command) ? ReadReply(timeout_ms) : 0;
}

bool FtpControlClient::WaitForClose(int timeout_ms) {
  const long long deadline = NowMs() + timeout_ms;
  // After this side's own Close the loop ends at once, and the result is true only if the server's
  // close had been seen before.
  while (!closed_ && fd_ >= 0) {
    const long long left = deadline - NowMs();
    if (left <= 0) return false;
    // A reply the server sends on its way out (421) is read and kept; only the close ends the wait.
    ReadReply(static_cast<int>(left));
  }
  return closed_;
}

}  // namespace synctest
