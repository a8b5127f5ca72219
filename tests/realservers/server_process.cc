// Child processes of the real-server tests.
#include "server_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "run_program.h"

namespace synctest {

// Starts a child with pipes on its standard streams, collects what it writes and makes sure it is
// reaped. The waiting methods alternate between Drain, which moves output from the pipe into
// output_, and, for an exit, Reap, which asks for the status without blocking. Reading while
// waiting matters: a child that fills the pipe would block in its write and never end. Once Reap
// sets exited_, the pid may belong to another process, so nothing signals or waits for it again.
std::unique_ptr<ServerProcess> ServerProcess::Start(const std::vector<std::string>& argv,
                                                    const std::vector<kalotest::EnvChange>& env,
                                                    std::string* error, const std::string& output_file) {
  // A client that has gone must not kill the test with SIGPIPE when it writes to it.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return nullptr;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    *error = "pipe failed";
    return nullptr;
  }
  if (!output_file.empty()) {
    const int file = open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file < 0) {
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      *error = "cannot open " + output_file;
      return nullptr;
    }
    // The pipe's write end becomes the file, so the read end simply sees no output.
    dup3(file, out[1], O_CLOEXEC);
    // out[1] now refers to the same open file, so this descriptor is no longer needed.
    close(file);
  }
  const pid_t pid = kalotest::SpawnProgram(argv, env, {{in[0], 0}, {out[1], 1}, {out[1], 2}}, error);
  // The child has its own copies. If the parent kept out[1] open, reading would never reach the
  // end of the output.
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return nullptr;
  }
  // Drain reads until nothing is left, and a blocking read would hang there. Only the parent's end
  // changes; the child's writes still block.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  return std::unique_ptr<ServerProcess>(new ServerProcess(pid, in[1], out[0]));
}

ServerProcess::~ServerProcess() {
  // Comes before the closes because Stop still reads the child's output while it waits.
  Stop();
  if (input_fd_ >= 0) close(input_fd_);
  if (output_fd_ >= 0) close(output_fd_);
}

void ServerProcess::Drain(int timeout_ms) {
  if (output_fd_ < 0) return;
  struct pollfd fd = {output_fd_, POLLIN, 0};
  // timeout_ms bounds only this wait for the first bytes. A closed pipe also wakes the poll, and
  // the read below then returns 0.
  if (poll(&fd, 1, timeout_ms) <= 0) return;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(output_fd_, buffer, sizeof(buffer));
    if (n > 0) {
      output_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      close(output_fd_);
      output_fd_ = -1;
    }
    // Reached at the end of the output or when the pipe is empty for now; in the second case
    // output_fd_ stays open for the next call.
    return;
  }
}

bool ServerProcess::Reap(bool block) {
  if (exited_) return true;
  for (;;) {
    const pid_t done = waitpid(pid_, &status_, block ? 0 : WNOHANG);
    if (done == pid_) {
      exited_ = true;
      return true;
    }
    // A signal only interrupted the wait, so it is tried again.
    if (done < 0 && errno == EINTR) continue;
    return false;
  }
}

bool ServerProcess::WaitForOutput(const std::string& text, int timeout_ms) {
  const long long deadline = kalotest::NowMs() + timeout_ms;
  // Searches everything written since the start, so a text that came before this call matches at
  // once.
  while (output_.find(text) == std::string::npos) {
    const long long left = deadline - kalotest::NowMs();
    if (left <= 0 || output_fd_ < 0) return output_.find(text) != std::string::npos;
    Drain(static_cast<int>(std::min(left, 100LL)));
  }
  return true;
}

bool ServerProcess::WriteInput(const std::string& text) {
  if (input_fd_ < 0) return false;
  // A partial write counts as failure. With SIGPIPE ignored, a reader that has gone makes write
  // return -1.
  return write(input_fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool ServerProcess::WaitForExit(int timeout_ms, int* status) {
  const long long deadline = kalotest::NowMs() + timeout_ms;
  while (!Reap(false)) {
    const long long left = deadline - kalotest::NowMs();
    if (left <= 0) return false;
    if (output_fd_ >= 0) {
      Drain(static_cast<int>(std::min(left, 50LL)));
    } else {
      // With the output closed there is nothing to poll, so a short sleep keeps the loop from
      // spinning.
      struct timespec pause = {0, 20 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  // Picks up what the child wrote between the last read and its exit.
  Drain(0);
  *status = status_;
  return true;
}

void ServerProcess::Stop(int term_timeout_ms) {
  if (exited_) return;
  // Not reaped yet, so the pid is still this child's.
  kill(pid_, SIGTERM);
  int status;
  if (WaitForExit(term_timeout_ms, &status)) return;
  // SIGKILL cannot be caught or ignored, so the blocking wait that follows comes to an end.
  kill(pid_, SIGKILL);
  Reap(true);
}

}  // namespace synctest
