// The per-request output pipe. Uses pipe2, dup2, eventfd, poll and read; stdio and iostreams are
// flushed before descriptor 1 changes, and stdout's error flag is cleared for each request, so a
// client that went away in one request does not fail the next one's writes.
#include "output_capture.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <iostream>
#include <system_error>

#include "api_host.h"
#include "host_log.h"

namespace kalocgi {

namespace {

int PointStdoutAt(int fd) {
  int done;
  do {
    done = dup2(fd, 1);
  } while (done < 0 && errno == EINTR);
  return done;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

OutputCapture::OutputCapture() {
  null_fd_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd_ >= 0 && PointStdoutAt(null_fd_) < 0) CloseFd(&null_fd_);
}

OutputCapture::~OutputCapture() {
  if (copier_.joinable()) End();
  CloseFd(&null_fd_);
}

bool OutputCapture::Begin(Sink sink) {
  if (!ok() || copier_.joinable()) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0 || fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
    close(fds[0]);
    close(fds[1]);
    CloseFd(&stop_fd_);
    return false;
  }
  read_fd_ = fds[0];
  sink_ = std::move(sink);
  try {
    copier_ = std::thread(&OutputCapture::Copy, this);
  } catch (const std::system_error&) {
    close(fds[1]);
    CloseFd(&read_fd_);
    CloseFd(&stop_fd_);
    return false;
  }
  kalohost::FlushOutput();
  clearerr(stdout);
  std::cout.clear();
  PointStdoutAt(fds[1]);
  close(fds[1]);  // descriptor 1 is now the pipe's only writing end
  return true;
}

void OutputCapture::End() {
  if (!copier_.joinable()) return;
  kalohost::FlushOutput();
  PointStdoutAt(null_fd_);
  const uint64_t one = 1;
  while (write(stop_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
  copier_.join();
  CloseFd(&read_fd_);
  CloseFd(&stop_fd_);
  sink_ = nullptr;
}

void OutputCapture::Copy() {
  char buffer[65536];
  bool stopping = false;
  for (;;) {
    const ssize_t n = read(read_fd_, buffer, sizeof(buffer));
    if (n > 0) {
      sink_(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return;  // every writing end is closed
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      KALO_HOST_LOG("Fail to read the output pipe");
      return;
    }
    // The pipe is empty. Once End has said that nothing more comes, it stays so.
    if (stopping) return;
    struct pollfd fds[2] = {{read_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    stopping = (fds[1].revents & POLLIN) != 0;
  }
}

}  // namespace kalocgi
