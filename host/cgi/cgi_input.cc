// Reading the meta-variables with getenv and the body with read(2) on descriptor 0.
#include "cgi_input.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

namespace kalocgi {

namespace {

bool GetVariable(const char* name, std::string* value) {
  const char* text = getenv(name);
  if (text == nullptr) return false;
  value->assign(text);
  return true;
}

// CONTENT_LENGTH: decimal digits only; missing or empty is 0.
bool ParseLength(const std::string& text, size_t* length) {
  *length = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (*length > kMaxBodySize) continue;  // already too large; keep it there without overflow
    *length = *length * 10 + static_cast<size_t>(c - '0');
  }
  return true;
}

bool ReadBody(size_t length, std::string* body) {
  body->resize(length);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = read(0, &(*body)[done], length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

InputStatus ReadCgiInput(CgiInput* input) {
  GetVariable("REQUEST_METHOD", &input->request_method);
  GetVariable("QUERY_STRING", &input->query_string);
  GetVariable("CONTENT_TYPE", &input->content_type);
  input->has_cookie = GetVariable("HTTP_COOKIE", &input->cookie);
  input->has_token = GetVariable("HTTP_X_KALO_TOKEN", &input->token);
  GetVariable("REMOTE_ADDR", &input->remote_addr);
  GetVariable("HTTP_USER_AGENT", &input->user_agent);
  std::string https;
  input->https = GetVariable("HTTPS", &https) && (https == "on" || https == "ON");

  std::string length_text;
  GetVariable("CONTENT_LENGTH", &length_text);
  size_t length = 0;
  if (!ParseLength(length_text, &length)) return InputStatus::kBadLength;
  if (length > kMaxBodySize) return InputStatus::kTooLarge;
  if (length > 0 && !ReadBody(length, &input->body)) return InputStatus::kShortBody;
  return InputStatus::kOk;
}

}  // namespace kalocgi
