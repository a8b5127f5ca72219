// A TCP relay between one AFP client and the server that passes the client's first DSI requests (its
// session's opening, its login and, when asked, its volume's opening) and holds back every later one:
// the client then waits for an answer with its session logged in, so a test holds an AFP session open
// for as long as it needs. The server's messages always pass,
// and when the server ends the connection the relay ends the client's, so the client sees it closed.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace synctest {

class AfpHoldProxy {
 public:
  // Listens on a free port of 127.0.0.1 (port()) and relays one client to 127.0.0.1:server_port,
  // passing its first passed requests. Returns null with the reason in *error.
  static std::unique_ptr<AfpHoldProxy> Start(int server_port, int passed, std::string* error);
  ~AfpHoldProxy();
  AfpHoldProxy(const AfpHoldProxy&) = delete;
  AfpHoldProxy& operator=(const AfpHoldProxy&) = delete;

  int port() const { return port_; }
  // Ends both connections, as a client that goes away does. Returns once they are closed.
  void EndClient();
  // Whether the server has ended its connection (and so the relay the client's).
  bool ServerClosed() const { return server_closed_; }
  // The monotonic time in ms at which the login's answer passed to the client, 0 before.
  long long LoginAnsweredMs() const { return login_answered_ms_; }

 private:
  AfpHoldProxy(int listener, int port, int server_port, int passed, int wake_read, int wake_write);
  void Run();

  const int listener_;
  const int port_;
  const int server_port_;
  const int passed_;
  const int wake_read_;
  const int wake_write_;
  std::atomic<bool> server_closed_{false};
  std::atomic<long long> login_answered_ms_{0};
  std::thread thread_;
};

}  // namespace synctest
