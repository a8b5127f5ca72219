// The client of the root service (kalo/root_service.h): one request and one answer per connection over
// the Unix socket named by $KALO_ROOT_SERVICE. Uses socket, connect (bounded by SO_SNDTIMEO), send with
// MSG_NOSIGNAL and recv under poll with one deadline for the whole call, json-c for the request's
// session member and to check that the answer is an object with a code. A failure sets one error code
// and is logged to syslog (daemon) without the request, which may hold a password. Left out: retries
// (a verb that ended processes must not run twice) and keeping the connection open.
#include <errno.h>
#include <json-c/json.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "err.h"
#include "kalo/root_service.h"
#include "root_service_ask.h"

namespace {

constexpr size_t kMaxMessage = 1 << 20;
// Ending processes waits for them to go, so the service may take seconds before it answers.
constexpr long kDefaultTimeoutMs = 30000;

struct Caller {
  bool set = false;
  std::string id;
  std::string client;
};

thread_local Caller caller;

long TimeoutMs() {
  const char* setting = getenv("KALO_ROOT_SERVICE_TIMEOUT_MS");
  if (setting == nullptr || setting[0] < '0' || setting[0] > '9') return kDefaultTimeoutMs;
  char* end = nullptr;
  errno = 0;
  const long value = strtol(setting, &end, 10);
  if (errno != 0 || *end != '\0' || value <= 0) return kDefaultTimeoutMs;
  return value;
}

long long NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int Failed(int code, const char* what, int line) {
  const char* path = KALORootServicePath();
  syslog(LOG_DAEMON | LOG_ERR, "root service %s: %s", path != nullptr ? path : "(none)", what);
  return kalosys::Fail(code, __FILE_NAME__, line);
}

#define SERVICE_FAIL(code, what) Failed((code), (what), __LINE__)

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

struct JsonRef {
  json_object* object = nullptr;
  ~JsonRef() { json_object_put(object); }
};

// The object in text, or null when text holds anything else (or more than one value).
json_object* ParseObject(const char* text, size_t size) {
  json_tokener* tok = json_tokener_new();
  if (tok == nullptr) return nullptr;
  json_tokener_set_flags(tok, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
  json_object* value = json_tokener_parse_ex(tok, text, static_cast<int>(size));
  const bool whole = json_tokener_get_error(tok) == json_tokener_success &&
                     static_cast<size_t>(json_tokener_get_parse_end(tok)) == size;
  json_tokener_free(tok);
  if (value != nullptr && (!whole || !json_object_is_type(value, json_type_object))) {
    json_object_put(value);
    return nullptr;
  }
  return value;
}

// The request as the service reads it: one line, the caller's session added when it has none.
int RequestLine(const char* request, std::string* line) {
  JsonRef parsed;
  parsed.object = ParseObject(request, strlen(request));
  if (parsed.object == nullptr) return SERVICE_FAIL(ORVEX_ERR_INVALID, "the request is no JSON object");
  if (caller.set && !json_object_object_get_ex(parsed.object, "session", nullptr)) {
    json_object* session = json_object_new_object();
    if (session == nullptr) return KALO_FAIL(ORVEX_ERR_NOMEM);
    json_object_object_add(parsed.object, "session", session);
    json_object_object_add(session, "id", json_object_new_string(caller.id.c_str()));
    json_object_object_add(session, "client", json_object_new_string(caller.client.c_str()));
  }
  // The plain form escapes every control character, so the request cannot hold a line end of its own.
  const char* text = json_object_to_json_string_ext(parsed.object, JSON_C_TO_STRING_PLAIN);
  if (text == nullptr) return KALO_FAIL(ORVEX_ERR_NOMEM);
  line->assign(text);
  if (line->size() + 1 > kMaxMessage) return SERVICE_FAIL(ORVEX_ERR_INVALID, "the request is too long");
  line->push_back('\n');
  return 0;
}

int Connect(const char* path, long long deadline, Fd* sock) {
  struct sockaddr_un address;
  memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof(address.sun_path))
    return SERVICE_FAIL(ORVEX_ERR_INVALID, "the path is too long");
  strcpy(address.sun_path, path);
  sock->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock->fd < 0) return SERVICE_FAIL(kalosys::ErrnoCode(errno), "no socket");
  // A blocking connect waits for room in the service's backlog, at most until the deadline.
  // A zero timeout would mean none at all.
  const long long left = std::max(deadline - NowMs(), 1LL);
  struct timeval timeout = {static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
  setsockopt(sock->fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  int rc;
  do {
    rc = connect(sock->fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
  } while (rc != 0 && errno == EINTR && NowMs() < deadline);
  if (rc != 0) {
    const int err = errno;
    if (err == EAGAIN || err == EINPROGRESS) return SERVICE_FAIL(ORVEX_ERR_TIMEOUT, "connect timed out");
    syslog(LOG_DAEMON | LOG_ERR, "root service %s: connect: %s", path, strerror(err));
    return KALO_FAIL(kalosys::ErrnoCode(err));
  }
  return 0;
}

// Waits until the socket is ready for events; 1 when ready, 0 when the deadline passed, -1 on failure.
int Wait(int fd, short events, long long deadline) {
  for (;;) {
    const long long left = deadline - NowMs();
    if (left <= 0) return 0;
    struct pollfd p = {fd, events, 0};
    const int rc = poll(&p, 1, static_cast<int>(left > 60000 ? 60000 : left));
    if (rc > 0) return 1;
    if (rc < 0 && errno != EINTR) return -1;
  }
}

int SendAll(int fd, const std::string& line, long long deadline) {
  size_t sent = 0;
  while (sent < line.size()) {
    const int ready = Wait(fd, POLLOUT, deadline);
    if (ready == 0) return SERVICE_FAIL(ORVEX_ERR_TIMEOUT, "the request was not taken in time");
    if (ready < 0) return SERVICE_FAIL(kalosys::ErrnoCode(errno), "poll failed");
    const ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return SERVICE_FAIL(kalosys::ErrnoCode(errno), "the request could not be sent");
    sent += static_cast<size_t>(n);
  }
  return 0;
}

// Reads up to the first line end; what follows it is not the answer's.
int ReadLine(int fd, long long deadline, std::string* answer) {
  char buffer[16384];
  for (;;) {
    const int ready = Wait(fd, POLLIN, deadline);
    if (ready == 0) return SERVICE_FAIL(ORVEX_ERR_TIMEOUT, "no answer in time");
    if (ready < 0) return SERVICE_FAIL(kalosys::ErrnoCode(errno), "poll failed");
    const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return SERVICE_FAIL(kalosys::ErrnoCode(errno), "the answer could not be read");
    if (n == 0) return SERVICE_FAIL(ORVEX_ERR_IO, "the service closed without an answer");
    const char* end = static_cast<const char*>(memchr(buffer, '\n', static_cast<size_t>(n)));
    const size_t take = end != nullptr ? static_cast<size_t>(end - buffer) : static_cast<size_t>(n);
    if (answer->size() + take >= kMaxMessage)
      return SERVICE_FAIL(ORVEX_ERR_INVALID, "the answer is too long");
    answer->append(buffer, take);
    if (end != nullptr) return 0;
  }
}

int CheckAnswer(const std::string& answer) {
  JsonRef parsed;
  parsed.object = ParseObject(answer.data(), answer.size());
  json_object* code = nullptr;
  if (parsed.object == nullptr || !json_object_object_get_ex(parsed.object, "code", &code) ||
      !json_object_is_type(code, json_type_int)) {
    return SERVICE_FAIL(ORVEX_ERR_INVALID, "the answer is no object with a code");
  }
  return 0;
}

int Call(const char* request, char** answer) {
  const char* path = KALORootServicePath();
  if (path == nullptr) return SERVICE_FAIL(ORVEX_ERR_IO, "no root service is set");
  std::string line;
  if (RequestLine(request, &line) != 0) return -1;
  const long long deadline = NowMs() + TimeoutMs();
  Fd sock;
  if (Connect(path, deadline, &sock) != 0) return -1;
  std::string text;
  if (SendAll(sock.fd, line, deadline) != 0 || ReadLine(sock.fd, deadline, &text) != 0) return -1;
  if (CheckAnswer(text) != 0) return -1;
  char* copy = strdup(text.c_str());
  if (copy == nullptr) return KALO_FAIL(ORVEX_ERR_NOMEM);
  *answer = copy;
  return 0;
}

}  // namespace

extern "C" const char* KALORootServicePath(void) {
  const char* path = getenv("KALO_ROOT_SERVICE");
  return path != nullptr && path[0] != '\0' ? path : nullptr;
}

extern "C" int KALORootServiceInUse(void) { return KALORootServicePath() != nullptr && geteuid() != 0; }

extern "C" void KALORootServiceSetCaller(const char* session_id, const char* client) {
  if (session_id == nullptr) {
    caller = Caller();
    return;
  }
  caller.set = true;
  caller.id = session_id;
  caller.client = client != nullptr ? client : "";
}

namespace kalosys {

int ServiceAnswerError(int code) {
  switch (code) {
    case 120:
      return ORVEX_ERR_LAST_ADMIN;
    case 121:
      return ORVEX_ERR_NO_USER;
    case 2:
      return ORVEX_ERR_INVALID;
    default:
      // 117, and the refusals (105, 106) that the web process's own checks should have caught first.
      return ORVEX_ERR_DB;
  }
}

int AskRootService(const char* verb, json_object* request, JsonHeld* answer) {
  json_object_object_add(request, "verb", json_object_new_string(verb));
  const char* text = json_object_to_json_string_ext(request, JSON_C_TO_STRING_PLAIN);
  if (text == nullptr) return KALO_FAIL(ORVEX_ERR_NOMEM);
  char* reply = nullptr;
  if (KALORootServiceCall(text, &reply) != 0) return -1;
  answer->object = ParseObject(reply, strlen(reply));
  free(reply);
  json_object* code = nullptr;
  if (answer->object == nullptr || !json_object_object_get_ex(answer->object, "code", &code)) {
    return KALO_FAIL(ORVEX_ERR_NOMEM);  // the answer was checked, so only memory can have run out
  }
  const int value = json_object_get_int(code);
  if (value == 0) return 0;
  syslog(LOG_DAEMON | LOG_ERR, "root service: %s answered %d", verb, value);
  return KALO_FAIL(ServiceAnswerError(value));
}

}  // namespace kalosys

extern "C" int KALORootServiceCall(const char* request, char** answer) {
  if (answer != nullptr) *answer = nullptr;
  if (request == nullptr || answer == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  return kalosys::NoThrow([&] { return Call(request, answer); });
}
