// Writing an answer of the host's own as a CGI response: header lines, an empty line, the envelope.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "host/host_response.h"

namespace kalocgi {

// An answer of the host's own, with the cookies it sets.
struct HostAnswer {
  kalohost::HostResponse response{kalohost::HostResponse::Keep::kText};
  std::vector<std::string> set_cookies;  // Set-Cookie values
};

inline void AnswerError(HostAnswer* answer, int code) { answer->response.SetError(code, Json::Value()); }

// The response's envelope as application/json, never cached, with the cookies: header lines and body.
std::string JsonAnswerText(const kalohost::HostResponse& response,
                           const std::vector<std::string>& set_cookies);

// Writes JsonAnswerText on standard output.
void WriteJsonAnswer(const kalohost::HostResponse& response, const std::vector<std::string>& set_cookies);

}  // namespace kalocgi
