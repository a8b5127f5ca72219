// One CGI request as entry.cgi sees it (RFC 3875): the meta-variables it uses and the body. The body
// is read only up to a fixed size, so a huge upload is refused instead of filling the memory.
#pragma once

#include <string>

#include "host/cgi/request_source.h"

namespace kalocgi {

// Far above the largest call the page makes (a kick of thousands of listed connections).
constexpr size_t kMaxBodySize = 8 << 20;

struct CgiInput {
  std::string request_method;  // REQUEST_METHOD, e.g. "GET" or "POST"
  std::string query_string;    // QUERY_STRING
  std::string content_type;    // CONTENT_TYPE
  std::string body;            // the request body, CONTENT_LENGTH bytes of standard input
  bool has_cookie = false;
  std::string cookie;  // HTTP_COOKIE
  bool has_token = false;
  std::string token;        // HTTP_X_KALO_TOKEN, the anti-forgery header
  std::string remote_addr;  // REMOTE_ADDR
  std::string user_agent;   // HTTP_USER_AGENT
  bool https = false;       // HTTPS is "on"
};

enum class InputStatus {
  kOk,
  kBadLength,  // CONTENT_LENGTH is no number
  kTooLarge,   // the body is larger than kMaxBodySize
  kShortBody,  // standard input ended before CONTENT_LENGTH bytes
};

// Fills input from the source's variables and, when CONTENT_LENGTH says so, its body.
InputStatus ReadCgiInput(RequestSource* source, CgiInput* input);

// The same from the environment and standard input of the process.
InputStatus ReadCgiInput(CgiInput* input);

// True when the request method is POST.
inline bool IsPost(const CgiInput& input) { return input.request_method == "POST"; }

}  // namespace kalocgi
