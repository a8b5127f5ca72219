// The CGI answer is header lines ending in CRLF, an empty line, then the body. Failed logins cost no
// extra time here (KALO_LOGIN_FAIL_MS=0); what they answer does not depend on that time.
#include "cgi_runner.h"

#include <json/reader.h>

#include <memory>

#include "http_client.h"
#include "http_fixture.h"
#include "programs.h"

namespace kalorel {

namespace {

// Runs entry.cgi as a child process and turns its output into a CgiReply. RunCgi sets the
// environment and standard input from a CgiCall, and ParseAnswer splits the output into headers,
// body and envelope. CgiLoginAs builds on that to obtain a CgiLogin, from which SessionCall makes
// further calls. No state is kept between calls, so each may use its own root.
bool ParseJson(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), value, &errors);
}

void ParseAnswer(const std::string& out, CgiReply* reply) {
  const size_t head_end = out.find("\r\n\r\n");
  // Without the empty line nothing is filled in: json stays false and code() gives -1.
  if (head_end == std::string::npos) return;
  size_t start = 0;
  while (start < head_end) {
    // Always found, since the last header's CRLF is the first half of the empty-line mark. For "A:
    // b\r\n\r\nxy" the mark is at 4, start moves to 6 and ends the loop, and the body begins at 8.
    size_t end = out.find("\r\n", start);
    const std::string line = out.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      reply->headers.emplace_back(line.substr(0, colon), value);
    }
    start = end + 2;
  }
  reply->body = out.substr(head_end + 4);
  reply->json = ParseJson(reply->body, &reply->envelope);
}

}  // namespace

int CgiReply::code() const {
  if (!json || !envelope.isObject() || !envelope["success"].isBool()) return -1;
  if (envelope["success"].asBool()) return 0;
  // A missing error or code reads as a null value, which is no int, so a malformed error envelope
  // gives -1 and not 0.
  const Json::Value& code = envelope["error"]["code"];
  return code.isInt() ? code.asInt() : -1;
}

std::string CgiReply::SetCookie(const std::string& name) const {
  for (const auto& header : headers) {
    // Comparing with the "=" included keeps "id" from matching a cookie named "idx".
    if (header.first != "Set-Cookie" || header.second.compare(0, name.size() + 1, name + "=") != 0) continue;
    const size_t end = header.second.find(';');
    // Cuts off the attributes: in "id=abc; path=/" the semicolon is at 6, and 6 - 2 - 1 leaves the
    // 3 characters "abc".
    return header.second.substr(name.size() + 1,
                                end == std::string::npos ? std::string::npos : end - name.size() - 1);
  }
  return std::string();
}

CgiReply RunCgi(const std::string& root, const CgiCall& call) {
  kalotest::RunOptions options;
  options.stdin_text = call.body;
  options.timeout_seconds = 60;
  // The entries with a third field are left out of the environment when it is true, so an empty
  // cookie or token is absent, not blank; HTTPS is always left out.
  options.env = {
      {"KALO_ROOT", root},
      {"GATEWAY_INTERFACE", "CGI/1.1"},
      {"REQUEST_METHOD", call.request_method},
      {"QUERY_STRING", call.query},
      {"CONTENT_LENGTH", call.body.empty() ? std::string() : std::to_string(call.body.size())},
      {"CONTENT_TYPE", call.body.empty() ? std::string() : "application/x-www-form-urlencoded"},
      {"REMOTE_ADDR", call.remote_addr},
      {"KALO_LOGIN_FAIL_MS", "0"},
      {"HTTP_COOKIE", call.cookie, call.cookie.empty()},
      {"HTTP_X_KALO_TOKEN", call.token, call.token.empty()},
      {"HTTPS", "", true},
  };
  options.env.insert(options.env.end(), call.env.begin(), call.env.end());
  CgiReply reply;
  reply.run = kalotest::RunProgram({kalotest::ProgramPath("entry.cgi")}, options);
  ParseAnswer(reply.run.out, &reply);
  return reply;
}

std::string FormBody(const std::string& api, const std::string& method,
                     const std::vector<std::pair<std::string, std::string>>& params) {
  std::string body = "api=" + kalohttp::UrlEncode(api) + "&version=1&method=" + kalohttp::UrlEncode(method);
  for (const auto& param : params) {
    body += "&" + kalohttp::UrlEncode(param.first) + "=" + kalohttp::UrlEncode(param.second);
  }
  return body;
}

bool CgiLoginAs(const std::string& root, const std::string& account, const std::string& password,
                const std::string& remote_addr, CgiLogin* login, CgiReply* reply) {
  CgiCall call;
  call.remote_addr = remote_addr;
  // As the page sends them: JSON-encoded texts.
  call.body = FormBody("KALO.API.Auth", "login",
                       {{"account", kalohttp::JsonText(account)}, {"passwd", kalohttp::JsonText(password)}});
  CgiReply answer = RunCgi(root, call);
  // A success envelope without the id cookie counts as a failure, as later calls could not name
  // their session; *login is then left untouched.
  const bool ok = answer.code() == 0 && !answer.SetCookie("id").empty();
  if (ok) {
    login->user = account;
    login->id = answer.SetCookie("id");
    login->token = answer.data()["token"].asString();
    login->remote_addr = remote_addr;
  }
  // Moved only after the login's fields were read from it.
  if (reply != nullptr) *reply = std::move(answer);
  return ok;
}

CgiCall SessionCall(const CgiLogin& login, const std::string& api, const std::string& method,
                    const std::vector<std::pair<std::string, std::string>>& params,
                    const std::string& request_method) {
  CgiCall call;
  call.request_method = request_method;
  call.remote_addr = login.remote_addr;
  call.cookie = "id=" + login.id;
  // A POST carries the parameters in its body along with the token; another method puts the same
  // text in the query string and sends no token.
  if (request_method == "POST") {
    call.token = login.token;
    call.body = FormBody(api, method, params);
  } else {
    call.query = FormBody(api, method, params);
  }
  return call;
}

}  // namespace kalorel
