// Standard output of a long-lived entry.cgi during one FastCGI request. Handlers write their own
// answers (the report download) to standard output with stdio, iostreams or write(2); so do the
// host's answers. For one request, descriptor 1 is a pipe whose other end a thread of the capture's own
// copies to the request's stream as it comes, so a large answer streams instead of being held, and
// what a request writes reaches that request only. Between requests descriptor 1 is /dev/null:
// nothing written then reaches a client or the web server's log.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kalocgi {

class OutputCapture {
 public:
  // Where the bytes go; called from the copying thread only, while a request is captured.
  using Sink = std::function<void(const char* data, size_t size)>;

  // Points descriptor 1 at /dev/null and makes the pipe; ok() tells whether that worked.
  OutputCapture();
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  bool ok() const { return null_fd_ >= 0 && read_fd_ >= 0 && write_fd_ >= 0 && stop_fd_ >= 0; }

  // Sends what descriptor 1 gets from now on to sink. False, with nothing changed, when the copying
  // thread cannot be had.
  bool Begin(Sink sink);
  // Flushes stdio's and iostreams' buffers, points descriptor 1 at /dev/null again and returns once
  // everything written before has reached the sink.
  void End();

 private:
  void Run();
  void Copy();

  int null_fd_ = -1;
  int read_fd_ = -1;   // the pipe's end that the copying thread reads (non-blocking)
  int write_fd_ = -1;  // the pipe's end that descriptor 1 is made a copy of during a request
  int stop_fd_ = -1;   // an eventfd: written by End once descriptor 1 no longer feeds the pipe
  bool capturing_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  Sink sink_;             // set while a request is captured
  bool copying_ = false;  // the thread copies the current request
  bool quit_ = false;
  std::thread copier_;
};

}  // namespace kalocgi
