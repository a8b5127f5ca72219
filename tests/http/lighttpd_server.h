// A lighttpd of a test's own, plain HTTP or HTTPS: its configuration written by server/write-config
// into a state folder, its listening socket bound by the test on a free port of 127.0.0.1 and handed
// over by socket activation. The socket listens before lighttpd starts, so a request can be sent at
// once: it waits in the socket's queue, and fails (instead of hanging) if lighttpd dies, since the test
// keeps no copy.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kalohttp {

struct ServerOptions {
  std::string root;                                      // KALO_ROOT of entry.cgi
  std::string state_dir;                                 // configuration, pid file, error log
  std::string web_dir;                                   // served at /; the source tree's web/ when empty
  std::vector<std::pair<std::string, std::string>> env;  // more variables for entry.cgi
  // HTTPS, with the certificate that server/make-cert makes for 127.0.0.1 in state_dir/tls.
  bool tls = false;
  // entry.cgi as FastCGI with at most this many processes; 0 runs it as CGI.
  int fastcgi_processes = 0;
  // Started as root, lighttpd serves (and runs entry.cgi) as this user and group; empty: as the test.
  std::string user;
  std::string group;
};

// The FastCGI processes that the HTTP tests ask for by default: the number in KALO_TEST_FASTCGI (as
// CTest sets it for the suite's FastCGI run), or 0 for CGI.
int DefaultFastCgiProcesses();

class LighttpdServer {
 public:
  // Returns null with the reason in *error.
  static std::unique_ptr<LighttpdServer> Start(const ServerOptions& options, std::string* error);
  // Stops the server (SIGTERM to the process it started) and waits for it.
  ~LighttpdServer();
  LighttpdServer(const LighttpdServer&) = delete;
  LighttpdServer& operator=(const LighttpdServer&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The server's certificate, for a client to trust (curl --cacert); "" for plain HTTP.
  const std::string& ca_file() const { return ca_file_; }
  // The server's error log and its own output, for failure messages.
  std::string Log() const;

 private:
  LighttpdServer(pid_t pid, int port, std::string state_dir, std::string ca_file)
      : pid_(pid), port_(port), state_dir_(std::move(state_dir)), ca_file_(std::move(ca_file)) {}

  pid_t pid_;
  int port_;
  std::string state_dir_;
  std::string ca_file_;
};

// The path of lighttpd, or "" when it is not installed.
std::string LighttpdPath();

}  // namespace kalohttp
