// The output pipe of the requests. Uses pipe2, dup2, eventfd, poll and read; one pipe and one copying
// thread serve every request of the process, handed each request by a condition variable. stdio and
// iostreams are flushed before descriptor 1 changes, and stdout's error flag is cleared for each
// request, so a client that went away in one request does not fail the next one's writes.
#include "host/cgi/output_capture.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <iostream>
#include <system_error>

#include "host/api_host.h"
#include "host/host_log.h"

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

void WaitReadable(struct pollfd* fd) {
  while (poll(fd, 1, -1) < 0 && errno == EINTR) {
  }
}

// Reading the eventfd resets its count for the next request.
void TakeCount(int stop_fd) {
  uint64_t count;
  while (read(stop_fd, &count, sizeof(count)) < 0 && errno == EINTR) {
  }
}

}  // namespace

OutputCapture::OutputCapture() {
  null_fd_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd_ >= 0 && PointStdoutAt(null_fd_) < 0) CloseFd(&null_fd_);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) == 0) {
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    if (fcntl(read_fd_, F_SETFL, O_NONBLOCK) != 0) CloseFd(&read_fd_);
  }
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

OutputCapture::~OutputCapture() {
  if (capturing_) End();
  if (copier_.joinable()) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    copier_.join();
  }
  CloseFd(&null_fd_);
  CloseFd(&read_fd_);
  CloseFd(&write_fd_);
  CloseFd(&stop_fd_);
}

bool OutputCapture::Begin(Sink sink) {
  if (!ok() || capturing_) return false;
  if (!copier_.joinable()) {
    try {
      copier_ = std::thread(&OutputCapture::Run, this);
    } catch (const std::system_error&) {
      return false;
    }
  }
  kalohost::FlushOutput();
  clearerr(stdout);
  std::cout.clear();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
    copying_ = true;
  }
  changed_.notify_all();
  PointStdoutAt(write_fd_);
  capturing_ = true;
  return true;
}

void OutputCapture::End() {
  if (!capturing_) return;
  kalohost::FlushOutput();
  PointStdoutAt(null_fd_);
  capturing_ = false;
  const uint64_t one = 1;
  while (write(stop_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !copying_; });
  sink_ = nullptr;
}

void OutputCapture::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return copying_ || quit_; });
    if (quit_) return;
    lock.unlock();
    Copy();
    lock.lock();
    copying_ = false;
    changed_.notify_all();
  }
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
    if (n < 0 && errno == EINTR) continue;
    struct pollfd fds[2] = {{read_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int ready = 0;
    if (!stopping && (n == 0 || errno == EAGAIN)) {
      // The pipe is empty: wait for more, or for End to say that nothing more comes.
      ready = poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0) {
        stopping = (fds[1].revents & POLLIN) != 0;
        continue;
      }
    }
    if (!stopping) {
      // The pipe cannot be read: what the request still writes would fill it and block the request,
      // so the rest goes nowhere, and End is waited for.
      KALO_HOST_LOG("Fail to read the output pipe");
      PointStdoutAt(null_fd_);
      WaitReadable(&fds[1]);
    }
    // End has said so (its count is taken, ready for the next request) and the pipe is empty.
    TakeCount(stop_fd_);
    return;
  }
}

}  // namespace kalocgi
