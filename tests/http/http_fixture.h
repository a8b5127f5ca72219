// The fixture of the HTTP tests: a temporary root with three users (the administrator admin, and
// alice and bob), a lighttpd of the test's own serving entry.cgi on it, and calls of the web API over
// HTTP as the admin page makes them (form POSTs, the cookie "id", the header X-Kalo-Token).
#pragma once

#include <gtest/gtest.h>
#include <json/value.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http_client.h"
#include "kalo_test_support.h"
#include "lighttpd_server.h"

namespace kalohttp {

constexpr char kAuthApi[] = "KALO.API.Auth";
constexpr char kConnApi[] = "KALO.Core.CurrentConnection";
constexpr char kEntry[] = "/webapi/entry.cgi";

struct TestUser {
  const char* name;
  const char* password;
  bool admin;
};
extern const TestUser kAdmin;
extern const TestUser kAlice;
extern const TestUser kBob;

// A logged-in browser: the cookie's session id and the anti-forgery token.
struct WebLogin {
  std::string user;
  std::string id;
  std::string token;
};

enum class TokenHeader { kSession, kNone, kWrong };

struct ApiCall {
  std::string api = kConnApi;
  std::string method;
  std::vector<std::pair<std::string, std::string>> params;  // texts as the page sends them (JSON)
  std::string http_method = "POST";                         // GET sends the parameters in the query string
  const WebLogin* login = nullptr;                          // its cookie is sent
  std::string cookie;  // a Cookie header of its own, when there is no login
  TokenHeader token = TokenHeader::kSession;
  std::string source_address;  // e.g. "127.0.0.2" to call from another address
  std::string user_agent;
};

struct ApiReply {
  HttpResponse http;
  bool json = false;  // the body is a JSON envelope
  Json::Value envelope;

  // 0 for a success envelope, the error code for an error envelope, -1 for no envelope.
  int code() const;
  const Json::Value& data() const { return envelope["data"]; }
  std::string Describe() const { return http.Describe(); }
};

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // More environment for entry.cgi, for fixtures with other settings.
  virtual std::vector<std::pair<std::string, std::string>> CgiEnv() const { return {}; }
  // The folder served at /; empty for the source tree's web/.
  virtual std::string WebDir() const { return std::string(); }
  // HTTPS instead of plain HTTP; the calls of this fixture speak plain HTTP only.
  virtual bool Tls() const { return false; }
  // entry.cgi as FastCGI with this many processes, or as CGI for 0; by default as the run asks.
  virtual int FastCgiProcesses() const { return DefaultFastCgiProcesses(); }

  ApiReply Call(const ApiCall& call);
  // A POST of api's method with params, as login.
  ApiReply CallAs(const WebLogin& login, const std::string& api, const std::string& method,
                  std::vector<std::pair<std::string, std::string>> params = {});
  ApiReply Login(const std::string& account, const std::string& password,
                 const std::string& source_address = "", const std::string& user_agent = "");
  // Logs the user in; a failure is reported and gives an empty login.
  WebLogin LoginAs(const TestUser& user, const std::string& source_address = "");
  HttpResponse Send(const HttpRequest& request) { return SendHttp(server_->port(), request); }

  // Runs a tool of the build (kalo-user, kalo-connlog) on the root.
  kalotest::RunResult Tool(const std::string& program, std::vector<std::string> args,
                           const std::string& stdin_text = "");
  // Gives or takes the administrator right, as no tool does.
  void SetAdmin(const std::string& user, bool admin) const;
  // The audit log's lines, parsed.
  std::vector<Json::Value> AuditLines() const;
  std::string SessionFile() const { return root_.Path("run/sessions"); }
  std::string AccessFile(const std::string& id) const { return root_.Path("run/sessions.access.time/" + id); }
  // Runs sql on entry.cgi's state database and gives the rows, each column as text.
  std::vector<std::vector<std::string>> StateRows(const std::string& sql) const;
  // Sets the access time of the session back by seconds.
  void AgeSession(const std::string& id, long long seconds) const;
  // Everything the server and entry.cgi logged, for failure messages.
  std::string Logs() const;

  kalotest::TempRoot root_;
  std::unique_ptr<kalotest::SyslogCapture> syslog_;
  std::unique_ptr<LighttpdServer> server_;
};

// A text as a JSON string, as the page encodes its parameters.
std::string JsonText(const std::string& text);

// The value of the cookie name in the Set-Cookie headers of response, and its attributes.
bool FindSetCookie(const HttpResponse& response, const std::string& name, std::string* value,
                   std::string* attributes);

}  // namespace kalohttp
