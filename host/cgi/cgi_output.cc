// CGI header lines end with CRLF; lighttpd turns them into the HTTP response's header.
#include "host/cgi/cgi_output.h"

#include <stdio.h>

#include "host/api_host.h"
#include "host/envelope.h"

namespace kalocgi {

std::string JsonAnswerText(const kalohost::HostResponse& response,
                           const std::vector<std::string>& set_cookies) {
  std::string text =
      "Content-Type: application/json; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n";
  // Each cookie gets a header line of its own, and its value goes in unchanged, so it must contain
  // no line break.
  for (const std::string& cookie : set_cookies) text += "Set-Cookie: " + cookie + "\r\n";
  // The lone CRLF ends the header; whatever follows it is body.
  return text + "\r\n" + kalohost::FormatEnvelope(response) + "\n";
}

void WriteJsonAnswer(const kalohost::HostResponse& response, const std::vector<std::string>& set_cookies) {
  // The whole answer is built before the first byte is written, and its size is passed to fwrite
  // explicitly.
  const std::string text = JsonAnswerText(response, set_cookies);
  kalohost::FlushOutput();
  fwrite(text.data(), 1, text.size(), stdout);
  kalohost::FlushOutput();
}

}  // namespace kalocgi
