// A stand-in for the root service on a Unix socket of the test's root: it takes one connection at a time,
// keeps the request line it read and writes the answer the test gave (or nothing, or closes), so the
// library's client can be checked against what it sent and how it reads what comes back.
#pragma once

#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The member of a request line at a json-c pointer such as "/rows/0/type", as JSON text; "(none)" when
// the line has no such member.
inline std::string RequestMember(const std::string& line, const char* pointer) {
  json_object* parsed = json_tokener_parse(line.c_str());
  json_object* member = nullptr;
  std::string text = "(none)";
  if (parsed != nullptr && json_pointer_get(parsed, pointer, &member) == 0)
    text = json_object_to_json_string_ext(member, JSON_C_TO_STRING_PLAIN);
  json_object_put(parsed);
  return text;
}

class FakeRootService {
 public:
  // What the service does with a request: answer with reply (written as given), close at once, or hold
  // the connection open without answering until the service stops.
  enum class Mode { kAnswer, kClose, kSilent };

  explicit FakeRootService(const std::string& path) : path_(path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    unlink(path.c_str());
    if (bind(listener_, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 8) != 0) {
      close(listener_);
      listener_ = -1;
      return;
    }
    setenv("KALO_ROOT_SERVICE", path.c_str(), 1);
    thread_ = std::thread([this] { Serve(); });
  }

  ~FakeRootService() {
    unsetenv("KALO_ROOT_SERVICE");
    if (listener_ < 0) return;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
    unlink(path_.c_str());
  }

  bool ok() const { return listener_ >= 0; }

  void Answer(const std::string& reply) {
    std::lock_guard<std::mutex> hold(mutex_);
    mode_ = Mode::kAnswer;
    reply_ = reply;
  }
  void SetMode(Mode mode) {
    std::lock_guard<std::mutex> hold(mutex_);
    mode_ = mode;
  }
  // Waits until the service is blocked in accept, holding no lock and no memory of a request: a test
  // that forks right after a call would otherwise copy a lock the serving thread holds (the sanitizers'
  // allocator's among them) into a child that then waits on it for ever.
  void WaitIdle() const {
    while (!idle_.load()) usleep(1000);
  }
  // The request lines read so far, line ends dropped.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    for (;;) {
      idle_.store(true);
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      idle_.store(false);
      if (fd < 0) return;
      ServeOne(fd);
    }
  }

  // One connection; everything it allocated is freed when it returns.
  void ServeOne(int fd) {
    {
      std::string line;
      char c;
      while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
      Mode mode;
      std::string reply;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        requests_.push_back(line);
        mode = mode_;
        reply = reply_;
      }
      if (mode == Mode::kAnswer) {
        for (size_t sent = 0; sent < reply.size();) {
          const ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
        }
      } else if (mode == Mode::kSilent) {
        // Holds the connection until the client gives up.
        while (read(fd, &c, 1) > 0) {
        }
      }
    }
    close(fd);
  }

  std::string path_;
  std::atomic<bool> idle_{false};
  int listener_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  Mode mode_ = Mode::kAnswer;
  std::string reply_ = "{\"code\":0}\n";
  std::vector<std::string> requests_;
};
