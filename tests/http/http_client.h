// A small HTTP/1.0 client for the HTTP tests: one request per connection, the answer read to the end.
// HTTP/1.0 keeps the server's answer free of chunked framing. The client can bind a chosen source
// address of the loopback net (127.0.0.2, ...) to act as another machine.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kalohttp {

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;            // sent with Content-Length when not empty or when the method is POST
  std::string source_address;  // empty for the system's choice
};

struct HttpResponse {
  bool ok = false;    // a whole answer was read
  std::string error;  // why not
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case ignored), or "" when none; Headers gives all of them.
  std::string Header(const std::string& name) const;
  std::vector<std::string> Headers(const std::string& name) const;
  bool HasHeader(const std::string& name) const { return !Headers(name).empty(); }
  // Status line and headers, for failure messages.
  std::string Describe() const;
};

HttpResponse SendHttp(int port, const HttpRequest& request);

// %XX-escapes everything but unreserved characters, as a form value needs.
std::string UrlEncode(const std::string& text);

}  // namespace kalohttp
