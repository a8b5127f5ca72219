// Where one request's meta-variables and body come from: the process itself for a CGI run (its
// environment and standard input), or the request of a FastCGI connection, whose variables are never
// in the process environment, so nothing of one request can reach the next through it.
#pragma once

#include <sys/types.h>

namespace kalocgi {

class RequestSource {
 public:
  virtual ~RequestSource() = default;
  // The meta-variable name (e.g. "REQUEST_METHOD"), or null when the request has none.
  virtual const char* Variable(const char* name) const = 0;
  // Reads up to size bytes of the body: the count read, 0 at its end, -1 on an error.
  virtual ssize_t ReadBody(char* buffer, size_t size) = 0;
};

// The CGI run of the process: getenv and read(2) on descriptor 0.
class ProcessRequestSource : public RequestSource {
 public:
  const char* Variable(const char* name) const override;
  ssize_t ReadBody(char* buffer, size_t size) override;
};

}  // namespace kalocgi
