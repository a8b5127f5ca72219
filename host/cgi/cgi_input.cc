// Reading the meta-variables and the body from a request source; the process's own source uses getenv
// and read(2) on descriptor 0.
#include "host/cgi/cgi_input.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

namespace kalocgi {

namespace {

// A missing variable gives false and leaves *value as it was, while one that is set but empty
// gives true. This is how has_cookie and has_token tell an absent header from an empty one.
bool GetVariable(const RequestSource& source, const char* name, std::string* value) {
  const char* text = source.Variable(name);
  if (text == nullptr) return false;
  value->assign(text);
  return true;
}

// CONTENT_LENGTH: decimal digits only; missing or empty is 0.
bool ParseLength(const std::string& text, size_t* length) {
  *length = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // With the limit at 8388608, "99999999" stops growing at 9999999 after seven digits; the
    // eighth is still checked to be a digit, and the caller then sees a length above the limit.
    if (*length > kMaxBodySize) continue;  // already too large; keep it there without overflow
    *length = *length * 10 + static_cast<size_t>(c - '0');
  }
  return true;
}

// One read may give fewer bytes than asked for, so it goes on from done until length is reached.
// End of input or an error before that gives false, with body already at its full size and zero
// bytes in the unread part.
bool ReadBody(RequestSource* source, size_t length, std::string* body) {
  body->resize(length);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = source->ReadBody(&(*body)[done], length - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

const char* ProcessRequestSource::Variable(const char* name) const { return getenv(name); }

ssize_t ProcessRequestSource::ReadBody(char* buffer, size_t size) {
  ssize_t n;
  do {
    // A read interrupted by a signal before any data came is repeated, as ReadBody above would
    // otherwise take the -1 for a failed body.
    n = read(0, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

InputStatus ReadCgiInput(CgiInput* input) {
  ProcessRequestSource source;
  return ReadCgiInput(&source, input);
}

InputStatus ReadCgiInput(RequestSource* source, CgiInput* input) {
  GetVariable(*source, "REQUEST_METHOD", &input->request_method);
  GetVariable(*source, "QUERY_STRING", &input->query_string);
  GetVariable(*source, "CONTENT_TYPE", &input->content_type);
  input->has_cookie = GetVariable(*source, "HTTP_COOKIE", &input->cookie);
  input->has_token = GetVariable(*source, "HTTP_X_KALO_TOKEN", &input->token);
  GetVariable(*source, "REMOTE_ADDR", &input->remote_addr);
  GetVariable(*source, "HTTP_USER_AGENT", &input->user_agent);
  std::string https;
  // Only these two spellings count; "On" or "1" is treated as plain HTTP, which also decides the
  // name of the session cookie that is looked up.
  input->https = GetVariable(*source, "HTTPS", &https) && (https == "on" || https == "ON");

  std::string length_text;
  GetVariable(*source, "CONTENT_LENGTH", &length_text);
  size_t length = 0;
  // The variables are filled in before the length is judged, so input holds them even when the
  // body is refused. The size check has to precede ReadBody, which allocates the whole length at
  // once.
  if (!ParseLength(length_text, &length)) return InputStatus::kBadLength;
  if (length > kMaxBodySize) return InputStatus::kTooLarge;
  if (length > 0 && !ReadBody(source, length, &input->body)) return InputStatus::kShortBody;
  return InputStatus::kOk;
}

}  // namespace kalocgi
