// A server or client process a test starts and always stops: it is reaped only by this object, so its
// pid stays its own until then, and the destructor ends it (SIGTERM, then SIGKILL) also when a test
// fails halfway. Its standard output and error share one pipe that the test reads; its standard input
// is a pipe the test may write to and that stays open, so an interactive client waits for commands.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "spawn.h"

namespace synctest {

class ServerProcess {
 public:
  // Starts argv[0] (a path). With output_file, the output goes to that file rather than to the pipe,
  // for a server that logs more than a test reads. Returns null with the reason in *error.
  static std::unique_ptr<ServerProcess> Start(const std::vector<std::string>& argv,
                                              const std::vector<kalotest::EnvChange>& env, std::string* error,
                                              const std::string& output_file = "");
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Reads output until it holds text, at most timeout_ms. False when the process ended or time ran out.
  bool WaitForOutput(const std::string& text, int timeout_ms);
  // What the process has written so far (read by WaitForOutput and WaitForExit).
  const std::string& output() const { return output_; }
  bool WriteInput(const std::string& text);
  // Waits at most timeout_ms for the process to end; on true *status is its wait status.
  bool WaitForExit(int timeout_ms, int* status);
  bool HasExited() const { return exited_; }
  // SIGTERM, then SIGKILL after term_timeout_ms; always reaps.
  void Stop(int term_timeout_ms = 10000);

 private:
  ServerProcess(pid_t pid, int input_fd, int output_fd)
      : pid_(pid), input_fd_(input_fd), output_fd_(output_fd) {}
  void Drain(int timeout_ms);
  bool Reap(bool block);

  const pid_t pid_;
  int input_fd_;
  int output_fd_;
  bool exited_ = false;
  int status_ = 0;
  std::string output_;
};

}  // namespace synctest
