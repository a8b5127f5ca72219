// The FastCGI loop on libfcgi's request calls (FCGX_InitRequest, FCGX_Accept_r, FCGX_Finish_r). The main
// thread accepts every request and reads it; a login, which waits out the failure delay or the root
// service's answer, goes to a thread of its own (bounded by the process's LoginSlots there), so that no
// call waits behind it. Every other request is served on the main thread, one at a time: the host's
// answer is written to the request's stream with FCGX_PutStr, and standard output is captured
// (output_capture.h) and copied there only while a handler writes the response itself; a login's
// thread writes its answer with FCGX_PutStr itself and never touches standard output.
#include "host/cgi/fastcgi_server.h"

#include <fcgiapp.h>
#include <limits.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/cgi/cgi_settings.h"
#include "host/cgi/entry_call.h"
#include "host/cgi/login_slots.h"
#include "host/cgi/output_capture.h"
#include "host/cgi/request_source.h"
#include "host/host_log.h"
#include "kalo/kalo_sys_admin.h"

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

// Ends a request without waiting for the web server to close first. libfcgi's own close half-closes the
// connection and then sleeps until the server's side is closed too, which holds the process off its next
// request and makes the server wake it. It waits so that no unread input makes the close reset the
// connection: once the input has been read to its end the answer is sent whole and both directions are
// shut at once. A request whose input could not be read to its end is left to libfcgi's wait.
void EndRequest(FCGX_Request* request) {
  if (request->in != nullptr && request->ipcFd >= 0) {
    char rest[4096];
    while (FCGX_GetStr(rest, sizeof rest, request->in) > 0) {
    }
    if (FCGX_HasSeenEOF(request->in) != 0 && FCGX_GetError(request->in) == 0) {
      FCGX_FClose(request->err);
      FCGX_FClose(request->out);
      shutdown(request->ipcFd, SHUT_RDWR);
    }
  }
  FCGX_Finish_r(request);
}

struct RequestFree {
  void operator()(FCGX_Request* request) const {
    EndRequest(request);
    delete request;
  }
};
using RequestPtr = std::unique_ptr<FCGX_Request, RequestFree>;

// A process serves at most this many logins at once on threads; past it a login is refused at once on
// the main thread, so that no flood makes threads without bound.
constexpr int kMaxLoginThreads = 256;

// The login threads under way, so that the process ends only once each has answered.
class LoginThreads {
 public:
  bool TryStart() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (running_ >= kMaxLoginThreads) return false;
    ++running_;
    return true;
  }
  void Ended() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }
  void WaitForAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

void PutAnswer(FCGX_Stream* out, const std::string& text) {
  // A client that went away makes the write fail; nothing else depends on it.
  FCGX_PutStr(text.data(), static_cast<int>(text.size()), out);
}

struct LoginJob {
  RequestPtr request;
  InputStatus status;
  CgiInput input;
  std::chrono::steady_clock::time_point start;
};

struct LoginWorkers {
  LoginSlots* slots;  // null when the table could not be had: logins are then not bounded here
  long long fail_ms;
  LoginThreads threads;
};

// Serves one login on its own thread. Past the bounds (this process's, or the root service's, which
// answers those at once) it is refused; a refusal, like any failed login, is answered only once the
// failure delay is over, so a flood goes no faster for being refused and holds only this thread.
void ServeLogin(std::unique_ptr<LoginJob> job, LoginWorkers* workers) {
  try {
    const int slot = workers->slots != nullptr ? workers->slots->Enter(job->input.remote_addr, 1) : -1;
    const LoginAdmit admit =
        workers->slots == nullptr || slot >= 0 ? LoginAdmit::kGoOn : LoginAdmit::kTooMany;
    std::string answer;
    const int code = ServeReadRequest(
        job->status, job->input, nullptr, [&answer](const std::string& text) { answer += text; }, admit);
    if (slot >= 0) workers->slots->Leave(slot);
    if (code != 0) std::this_thread::sleep_until(job->start + std::chrono::milliseconds(workers->fail_ms));
    PutAnswer(job->request->out, answer);
  } catch (...) {
    // Nothing may escape a thread: that would end the process and every call it serves.
    KALO_HOST_LOG("a login failed with an exception");
  }
  job->request.reset();
  workers->threads.Ended();
}

// Hands a login to a thread of its own; false (the job kept) when no thread could be had.
bool StartLogin(std::unique_ptr<LoginJob>* job, LoginWorkers* workers) {
  if (!workers->threads.TryStart()) return false;
  // The thread gets a plain pointer, so that the job is still ours when the thread cannot start.
  LoginJob* const raw = job->get();
  try {
    std::thread([raw, workers] { ServeLogin(std::unique_ptr<LoginJob>(raw), workers); }).detach();
    static_cast<void>(job->release());  // the thread owns the job now
    return true;
  } catch (const std::system_error&) {
    KALO_HOST_LOG("Fail to start a thread for a login");
    workers->threads.Ended();
    return false;
  }
}

}  // namespace

int ServeFastCgi() {
  // This process serves many calls: the log's rows are worth keeping between them while it is unchanged.
  KALOCurConnKeepRows(1);
  if (FCGX_Init() != 0) {
    KALO_HOST_LOG("Fail at FCGX_Init");
    return 1;
  }
  OutputCapture capture;
  if (!capture.ok()) {
    KALO_HOST_LOG("Fail to open /dev/null");
    return 1;
  }
  const CgiSettings settings = ReadCgiSettings();
  LoginWorkers workers;
  // Never unmapped: detached login threads may use it until the process ends.
  workers.slots = LoginSlots::Make(static_cast<int>(settings.logins_at_once),
                                   static_cast<int>(settings.logins_per_address), false);
  if (workers.slots == nullptr) KALO_HOST_LOG("Fail to map the table of logins in progress");
  workers.fail_ms = settings.login_fail_ms;
  ModuleHost modules;
  for (;;) {
    RequestPtr request(new FCGX_Request());
    if (FCGX_InitRequest(request.get(), 0, 0) != 0) {
      KALO_HOST_LOG("Fail at FCGX_InitRequest");
      delete request.release();
      break;
    }
    if (FCGX_Accept_r(request.get()) < 0) {
      delete request.release();
      break;
    }
    auto job = std::make_unique<LoginJob>();
    job->start = std::chrono::steady_clock::now();
    FastCgiRequestSource source(request.get());
    try {
      job->status = ReadCgiInput(&source, &job->input);
    } catch (...) {
      KALO_HOST_LOG("request failed with an exception");
      job->status = InputStatus::kShortBody;
    }
    LoginAdmit admit = LoginAdmit::kGoOn;
    if (IsLoginRequest(job->status, job->input)) {
      job->request = std::move(request);
      if (StartLogin(&job, &workers)) continue;
      request = std::move(job->request);
      // Too many threads already: answered at once, so it holds nothing either.
      admit = LoginAdmit::kTooMany;
    }
    // The host's answer goes to the request's stream as it is; standard output is captured only while
    // a handler writes the response itself, which is rare (the report), so most calls pass no pipe.
    FCGX_Stream* out = request->out;
    bool capturing = false;
    bool capture_failed = false;
    const OutputTaken taken = [&capture, &capturing, &capture_failed, out] {
      if (capturing) return;
      capturing = capture.Begin([out](const char* data, size_t size) {
        // A client that went away makes the writes fail; the rest is read and dropped all the same.
        FCGX_PutStr(data, static_cast<int>(size), out);
      });
      capture_failed = !capturing;
    };
    const AnswerSink answer = [&capture, &capturing, out](const std::string& text) {
      // What a handler wrote before it gave standard output back comes first.
      if (capturing) capture.End();
      capturing = false;
      PutAnswer(out, text);
    };
    ServeReadRequest(job->status, job->input, &modules, answer, admit, taken);
    if (capturing) capture.End();
    if (capture_failed) {
      // The handler's response went nowhere, so nothing has been sent yet.
      KALO_HOST_LOG("Fail to capture the output of a request");
      FCGX_PutS("Status: 503 Service Unavailable\r\nContent-Type: text/plain\r\n\r\n", out);
    }
  }
  workers.threads.WaitForAll();
  return 0;
}

}  // namespace kalocgi
