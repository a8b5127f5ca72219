// An FTP client that holds a logged-in control connection open and nothing else, so a test knows
// exactly when its session starts and sees when the server closes it; a client program (curl) logs
// in only when it has something to send and ends on its own.
#pragma once

#include <memory>
#include <string>

namespace synctest {

class FtpControlClient {
 public:
  // Connects to 127.0.0.1:port and logs in (220, USER, 331, PASS, 230), each reply waited for at most
  // timeout_ms. Returns null with the reason (and the server's replies) in *error.
  static std::unique_ptr<FtpControlClient> LogIn(int port, const std::string& user,
                                                 const std::string& password, int timeout_ms,
                                                 std::string* error);
  ~FtpControlClient();
  FtpControlClient(const FtpControlClient&) = delete;
  FtpControlClient& operator=(const FtpControlClient&) = delete;

  // The local port of the control connection, the client's half of what the server sees.
  int local_port() const { return local_port_; }
  // Sends a command and returns its reply's code, 0 when none came within timeout_ms.
  int Ask(const std::string& command, int timeout_ms);
  // Waits at most timeout_ms for the server to close the connection (a read that returns 0 or fails);
  // whatever it sends first is kept in replies().
  bool WaitForClose(int timeout_ms);
  // Ends the session from the client's side.
  void Close();
  const std::string& replies() const { return replies_; }

 private:
  explicit FtpControlClient(int fd) : fd_(fd) {}
  // Reads until a final reply line ("NNN text") arrives; returns its code, 0 on close or timeout.
  int ReadReply(int timeout_ms);
  bool Send(const std::string& line);

  int fd_;
  int local_port_ = 0;
  bool closed_ = false;
  std::string replies_;
  std::string pending_;
};

}  // namespace synctest
