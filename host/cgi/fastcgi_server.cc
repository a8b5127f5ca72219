// The FastCGI loop on libfcgi's request calls (FCGX_InitRequest, FCGX_Accept_r, FCGX_Finish_r), one
// request at a time on the main thread. Standard output is captured per request (output_capture.h)
// and copied to the request's stream with FCGX_PutStr.
#include "fastcgi_server.h"

#include <fcgiapp.h>
#include <limits.h>

#include "entry_call.h"
#include "host_log.h"
#include "kalo/kalo_sys_admin.h"
#include "output_capture.h"
#include "request_source.h"

namespace kalocgi {

namespace {

class FastCgiRequestSource : public RequestSource {
 public:
  explicit FastCgiRequestSource(FCGX_Request* request) : request_(request) {}

  const char* Variable(const char* name) const override { return FCGX_GetParam(name, request_->envp); }

  ssize_t ReadBody(char* buffer, size_t size) override {
    const int n = FCGX_GetStr(buffer, size > INT_MAX ? INT_MAX : static_cast<int>(size), request_->in);
    if (n > 0) return n;
    return FCGX_GetError(request_->in) != 0 ? -1 : 0;
  }

 private:
  FCGX_Request* request_;
};

}  // namespace

int ServeFastCgi() {
  // This process serves many calls: the log's rows are worth keeping between them while it is unchanged.
  KALOCurConnKeepRows(1);
  if (FCGX_Init() != 0) {
    KALO_HOST_LOG("Fail at FCGX_Init");
    return 1;
  }
  FCGX_Request request;
  if (FCGX_InitRequest(&request, 0, 0) != 0) {
    KALO_HOST_LOG("Fail at FCGX_InitRequest");
    return 1;
  }
  OutputCapture capture;
  if (!capture.ok()) {
    KALO_HOST_LOG("Fail to open /dev/null");
    return 1;
  }
  ModuleHost modules;
  while (FCGX_Accept_r(&request) >= 0) {
    FCGX_Stream* out = request.out;
    const bool captured = capture.Begin([out](const char* data, size_t size) {
      // A client that went away makes the writes fail; the rest is read and dropped all the same.
      FCGX_PutStr(data, static_cast<int>(size), out);
    });
    if (captured) {
      FastCgiRequestSource source(&request);
      ServeRequest(&source, &modules);
      capture.End();
    } else {
      KALO_HOST_LOG("Fail to capture the output of a request");
      FCGX_PutS("Status: 503 Service Unavailable\r\nContent-Type: text/plain\r\n\r\n", out);
    }
    FCGX_Finish_r(&request);
  }
  return 0;
}

}  // namespace kalocgi
