// Plain sockets: connect to 127.0.0.1, write the request, read until the server closes. A receive
// timeout bounds a server that never answers, so a broken server fails a test instead of hanging it.
#include "http_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kalohttp {

namespace {

// SendHttp turns one request struct into text, sends it over a fresh socket, gathers the bytes
// until the end of the stream and passes them to ParseResponse, which splits them into status,
// headers and body. Failures come back in the returned HttpResponse: ok stays false and error
// names the step. ok is set last, so a caller checks it before using status, headers or body.
// UrlEncode stands apart: SendHttp sends target and body as they are, so callers escape form
// values beforehand.
constexpr int kTimeoutSeconds = 60;

// Must run before close() on a failure path, since close may overwrite errno.
std::string Errno(const char* what) { return std::string(what) + ": " + strerror(errno); }

// send may take only part of the data, so done marks where the next call resumes. MSG_NOSIGNAL
// makes a closed peer an EPIPE error instead of a SIGPIPE that would end the test program.
bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ParseResponse(const std::string& raw, HttpResponse* response) {
  const size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  const std::string head = raw.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  if (status_line.compare(0, 5, "HTTP/") != 0 || status_line.size() < 12) return false;
  // The code starts after the nine characters of "HTTP/1.0 ", and the 12 required above cover its
  // three digits: "HTTP/1.1 404 Not Found" gives 404.
  response->status = atoi(status_line.c_str() + 9);
  // head stops before the blank line, so the last header has no line end after it; find then
  // returns npos and the loop ends once that header is stored.
  while (line_end != std::string::npos) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string value = line.substr(colon + 1);
    // For a value of blanks only, find_first_not_of returns npos and erase empties it.
    value.erase(0, value.find_first_not_of(" \t"));
    response->headers.emplace_back(line.substr(0, colon), value);
  }
  response->body = raw.substr(head_end + 4);
  return true;
}

}  // namespace

std::string HttpResponse::Header(const std::string& name) const {
  const std::vector<std::string> all = Headers(name);
  return all.empty() ? std::string() : all.front();
}

std::vector<std::string> HttpResponse::Headers(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) values.push_back(header.second);
  }
  return values;
}

std::string HttpResponse::Describe() const {
  if (!ok) return "no answer: " + error;
  std::string text = "HTTP " + std::to_string(status) + "\n";
  for (const auto& header : headers) text += header.first + ": " + header.second + "\n";
  return text + "\n" + body.substr(0, 2000);
}

HttpResponse SendHttp(int port, const HttpRequest& request) {
  HttpResponse response;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    response.error = Errno("socket");
    return response;
  }
  // The limit holds for each blocking call, not for the whole exchange.
  struct timeval timeout = {kTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  // sin_port is still 0 here, so the system picks the source port. The same struct is then
  // refilled with the server's port and address for connect.
  if (!request.source_address.empty()) {
    inet_pton(AF_INET, request.source_address.c_str(), &address.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      response.error = Errno("bind");
      close(fd);
      return response;
    }
  }
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    response.error = Errno("connect");
    close(fd);
    return response;
  }
  std::string text = request.method + " " + request.target +
                     " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
  for (const auto& header : request.headers) text += header.first + ": " + header.second + "\r\n";
  if (!request.body.empty() || request.method == "POST") {
    text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  text += "\r\n" + request.body;
  if (!SendAll(fd, text)) {
    response.error = Errno("send");
    close(fd);
    return response;
  }
  std::string raw;
  char buffer[16384];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      response.error = Errno("recv");
      close(fd);
      return response;
    }
    if (n == 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (!ParseResponse(raw, &response)) {
    response.error = "malformed answer: " + raw.substr(0, 200);
    return response;
  }
  response.ok = true;
  return response;
}

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps bytes from 0x80 up positive, so c >> 4 stays within 0 to 15: the byte 0xC3
  // becomes %C3.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace kalohttp
