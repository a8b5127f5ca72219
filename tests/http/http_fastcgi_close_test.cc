// entry.cgi as FastCGI, spoken to directly on its listening socket as the web server speaks to it: once
// a request's input is read to its end, the process sends the whole answer and shuts both directions of
// the connection at once, instead of waiting for the server to close first. So a write of the server's
// after the answer finds the connection shut (EPIPE) rather than read and dropped by a process that is
// still waiting.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kalo_test_support.h"

namespace {

constexpr unsigned char kBeginRequest = 1;
constexpr unsigned char kEndRequest = 3;
constexpr unsigned char kParams = 4;
constexpr unsigned char kStdin = 5;
constexpr unsigned char kStdout = 6;

std::string Record(unsigned char type, const std::string& content) {
  std::string record = {1,
                        static_cast<char>(type),
                        0,
                        1,
                        static_cast<char>(content.size() >> 8),
                        static_cast<char>(content.size() & 0xff),
                        0,
                        0};
  return record + content;
}

std::string Pair(const std::string& name, const std::string& value) {
  // Lengths under 128 take one byte each.
  return std::string(1, static_cast<char>(name.size())) + std::string(1, static_cast<char>(value.size())) +
         name + value;
}

struct Exchange {
  const char* label;
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<std::string> body;  // the STDIN records before the empty one
};

// The records of an answer: their types, and the STDOUT bytes joined.
struct Answer {
  std::vector<unsigned char> types;
  std::string out;
};

bool ParseAnswer(const std::string& bytes, Answer* answer) {
  size_t at = 0;
  while (at + 8 <= bytes.size()) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const size_t length = size_t{byte(4)} << 8 | byte(5);
    const size_t padding = byte(6);
    if (at + 8 + length + padding > bytes.size()) return false;
    answer->types.push_back(byte(1));
    if (byte(1) == kStdout) answer->out.append(bytes, at + 8, length);
    at += 8 + length + padding;
  }
  return at == bytes.size();
}

class FastCgiCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    address_.sun_family = AF_UNIX;
    const std::string path = root_.Path("entry.sock");
    ASSERT_LT(path.size(), sizeof(address_.sun_path));
    std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_), 0);
    ASSERT_EQ(listen(listener_, 8), 0);
    std::string error;
    // As the web server starts it: the listening socket on descriptor 0.
    process_ = kalotest::SpawnProgram({kalotest::ProgramPath("entry.cgi")}, {{"KALO_ROOT", root_.path()}},
                                      {{listener_, 0}}, &error);
    ASSERT_GT(process_, 0) << error;
  }

  void TearDown() override {
    if (process_ > 0) {
      kill(process_, SIGTERM);
      waitpid(process_, nullptr, 0);
    }
    if (listener_ >= 0) close(listener_);
  }

  int Connect() const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  kalotest::TempRoot root_;
  int listener_ = -1;
  sockaddr_un address_ = {};
  pid_t process_ = -1;
};

TEST_F(FastCgiCloseTest, TheAnswerComesWholeAndTheConnectionIsShutWithoutWaitingForTheServer) {
  const std::string form = "api=KALO.API.Auth&version=1&method=info";
  const std::vector<std::pair<std::string, std::string>> get = {
      {"REQUEST_METHOD", "GET"}, {"QUERY_STRING", form}, {"REMOTE_ADDR", "127.0.0.1"}};
  const std::vector<std::pair<std::string, std::string>> post = {
      {"REQUEST_METHOD", "POST"},
      {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
      {"CONTENT_LENGTH", std::to_string(form.size())},
      {"REMOTE_ADDR", "127.0.0.1"}};
  const Exchange cases[] = {
      {"a GET without a body", get, {}},
      {"a POST whose body comes in two records", post, {form.substr(0, 10), form.substr(10)}},
      {"a POST with bytes past its length", post, {form + "&extra=1"}},
  };
  for (const Exchange& c : cases) {
    const int fd = Connect();
    ASSERT_GE(fd, 0) << c.label;
    std::string params;
    for (const auto& [name, value] : c.params) params += Pair(name, value);
    std::string request = Record(kBeginRequest, std::string("\0\1\0\0\0\0\0\0", 8)) +
                          Record(kParams, params) + Record(kParams, "");
    for (const std::string& part : c.body) request += Record(kStdin, part);
    request += Record(kStdin, "");
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size())) << c.label;
    // Read to the process's end of the connection, keeping ours open.
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(n, 0) << c.label << ": " << std::strerror(errno);
    Answer answer;
    EXPECT_TRUE(ParseAnswer(bytes, &answer)) << c.label;
    ASSERT_FALSE(answer.types.empty()) << c.label;
    EXPECT_EQ(answer.types.back(), kEndRequest) << c.label;
    EXPECT_NE(answer.out.find("Content-Type:"), std::string::npos) << c.label << ": " << answer.out;
    EXPECT_NE(answer.out.find("{\"success\":"), std::string::npos) << c.label << ": " << answer.out;
    // The process no longer reads this connection: it did not stay to wait for our close.
    errno = 0;
    EXPECT_EQ(send(fd, "x", 1, MSG_NOSIGNAL), -1) << c.label;
    EXPECT_EQ(errno, EPIPE) << c.label;
    close(fd);
  }
}

}  // namespace
