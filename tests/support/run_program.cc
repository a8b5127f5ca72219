// Runs a program with its three standard streams on pipes, feeding standard input and draining both
// outputs together with poll, so that a program writing much to either cannot block on a full pipe.
#include "run_program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace kalotest {

// Starts a child through SpawnProgram, moves its input and outputs in one poll loop, then reaps it
// and turns its wait status into a RunResult. The descriptors are the loop's state: CloseFd sets
// one to -1, which takes it out of the next poll, and the loop ends by itself once both outputs
// are -1. NowMs reads the monotonic clock, so setting the wall clock does not move the deadline.
long long NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

namespace {

// The -1 makes a second call harmless; without it, a number reused since then could be closed by
// mistake.
void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

// A program killed at the deadline reads "exit -1, signal 9, timed out", followed by what it had
// written.
std::string RunResult::Describe() const {
  std::string text = started ? "" : "not started; ";
  text += "exit " + std::to_string(exit_code);
  if (term_signal != 0) text += ", signal " + std::to_string(term_signal);
  if (timed_out) text += ", timed out";
  text += "; stdout: " + out + "; stderr: " + err;
  return text;
}

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  // A program that stops reading its input early must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  RunResult result;
  int in[2], out[2], err[2];
  // Close-on-exec keeps the test's own ends out of the program. If it held a copy of in[1], it
  // would never see the end of its input.
  if (pipe2(in, O_CLOEXEC) != 0) return result;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return result;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    return result;
  }
  std::string error;
  const pid_t pid = SpawnProgram(argv, options.env, {{in[0], 0}, {out[1], 1}, {err[1], 2}}, &error);
  // The parent's copies of the child's ends must go, or the open write ends would keep the reads
  // below from ever reporting end of file.
  close(in[0]), close(out[1]), close(err[1]);
  int stdin_fd = in[1], stdout_fd = out[0], stderr_fd = err[0];
  if (pid < 0) {
    CloseFd(&stdin_fd), CloseFd(&stdout_fd), CloseFd(&stderr_fd);
    result.err = error;
    return result;
  }
  result.started = true;
  // A blocking write larger than the room in the pipe would stall the loop while the outputs go
  // undrained.
  fcntl(stdin_fd, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (options.stdin_text.empty()) CloseFd(&stdin_fd);

  const long long deadline = NowMs() + options.timeout_seconds * 1000LL;
  while (stdout_fd >= 0 || stderr_fd >= 0) {
    const long long left = deadline - NowMs();
    if (left <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    struct pollfd fds[3];
    int count = 0;
    if (stdin_fd >= 0) fds[count++] = {stdin_fd, POLLOUT, 0};
    if (stdout_fd >= 0) fds[count++] = {stdout_fd, POLLIN, 0};
    if (stderr_fd >= 0) fds[count++] = {stderr_fd, POLLIN, 0};
    if (poll(fds, count, static_cast<int>(left)) < 0) {
      if (errno == EINTR) continue;
      kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == stdin_fd) {
        const ssize_t n =
            write(stdin_fd, options.stdin_text.data() + written, options.stdin_text.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // EAGAIN and EINTR leave the rest for the next round. Another error, such as EPIPE after
        // the program closed its input, ends the feeding but not the run.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.stdin_text.size()) {
          CloseFd(&stdin_fd);
        }
        continue;
      }
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        (fds[i].fd == stdout_fd ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (fds[i].fd == stdout_fd) {
          CloseFd(&stdout_fd);
        } else {
          CloseFd(&stderr_fd);
        }
      }
    }
  }
  CloseFd(&stdin_fd), CloseFd(&stdout_fd), CloseFd(&stderr_fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An ended child either exited or was killed by a signal, so the other field keeps its default.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

}  // namespace kalotest
