// The admin web server over HTTPS, as scripts/run --listen serves it: a certificate made by
// server/make-cert, checked by curl against that certificate alone (never skipped), HSTS on every
// answer, and the session in the cookie __Host-id, Secure. Also what write-config refuses to serve.
#include <json/reader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "http_fixture.h"
#include "run_program.h"

namespace kalohttp {
namespace {

// Runs curl as a separate program against the fixture's TLS server and judges what it prints. A
// test fills a CurlRequest; Curl turns it into arguments, runs the program, has ParseCurlOutput
// split the output into an HttpResponse, and reads the body as JSON into the envelope, which
// CurlReply::code reduces to one number. The certificate test also runs make-cert again on the
// server's own files. The last test needs no server: it runs write-config with different arguments
// and looks at the exit code, the message and the file written.
constexpr char kHsts[] = "max-age=31536000";
constexpr char kCurl[] = "/usr/bin/curl";

// The defaults describe a GET of the front page over HTTPS with the certificate checked, so
// Curl(CurlRequest()) is a complete request. A form turns it into a POST.
struct CurlRequest {
  std::string target = "/";
  std::string form;    // POSTed as a form when not empty
  std::string cookie;  // the Cookie header, when not empty
  std::string token;   // the X-Kalo-Token header, when not empty
  std::string scheme = "https";
  bool trust_certificate = true;  // --cacert with the server's certificate
};

// The three parts are filled in order, and a later one stays at its default when an earlier one
// fails: if curl exits with an error, http is not parsed and the envelope stays null.
struct CurlReply {
  kalotest::RunResult run;
  HttpResponse http;
  Json::Value envelope;

  // Gives 0 for success, the error's own number for a failure, and -1 for anything that is not a
  // proper envelope, so a broken answer cannot pass for success. For example, success false with
  // error code 106 gives 106, while an HTML page or no answer gives -1. The shape is tested before
  // the values are read.
  int code() const {
    if (!envelope.isObject() || !envelope["success"].isBool()) return -1;
    if (envelope["success"].asBool()) return 0;
    return envelope["error"]["code"].isInt() ? envelope["error"]["code"].asInt() : -1;
  }
  std::string Describe() const { return run.Describe() + "\n" + http.Describe(); }
};

// Status line, headers and body of `curl -i` output; the status of the last answer head counts.
void ParseCurlOutput(const std::string& text, HttpResponse* response) {
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) {
    response->error = "no answer head in curl's output";
    return;
  }
  // The text is cut in front of the blank line, so the last header line arrives without its
  // carriage return while those before it still have one. The loop below therefore removes it only
  // where it is present.
  std::istringstream head(text.substr(0, end));
  std::string line;
  std::getline(head, line);
  const size_t space = line.find(' ');
  if (line.compare(0, 5, "HTTP/") != 0 || space == std::string::npos) {
    response->error = "no status line: " + line;
    return;
  }
  // In "HTTP/1.1 200 OK" the first space is at index 8; atoi starts behind it and stops at the
  // next space, which gives 200. Searching for the space keeps this independent of the length of
  // the version.
  response->status = atoi(line.c_str() + space + 1);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Skips the spaces after the colon. In "Cache-Control: no-store" the colon is at 13 and the
    // value starts at 15. A header with nothing after the colon gives npos, which substr would
    // reject, so it is stored as an empty string.
    const size_t value = line.find_first_not_of(' ', colon + 1);
    response->headers.emplace_back(line.substr(0, colon),
                                   value == std::string::npos ? std::string() : line.substr(value));
  }
  // Steps over the four characters of the blank line, so the body starts with its own first byte.
  response->body = text.substr(end + 4);
  // Set last, so the early returns above leave an answer that was not understood without it.
  response->ok = true;
}

// Names and values of params are URL-encoded here, but api and method go in as they are and must
// not need it. Callers pass values before encoding; encoding them first would do it twice.
std::string Form(const char* api, const char* method,
                 const std::vector<std::pair<std::string, std::string>>& params = {}) {
  std::string form = std::string("api=") + api + "&version=1&method=" + method;
  for (const auto& param : params) form += "&" + UrlEncode(param.first) + "=" + UrlEncode(param.second);
  return form;
}

class HttpTlsTest : public HttpTest {
 protected:
  // A missing curl fails the test instead of skipping it, and does so before the base fixture sets
  // up.
  void SetUp() override {
    ASSERT_EQ(access(kCurl, X_OK), 0) << "curl is not installed (scripts/test installs it)";
    HttpTest::SetUp();
  }
  bool Tls() const override { return true; }

  CurlReply Curl(const CurlRequest& request) {
    // The option --include puts the answer head into the output, where ParseCurlOutput looks for
    // it. Progress output is off but error messages stay, so Describe can show why a run failed,
    // and a hanging server ends the run after 30 seconds.
    std::vector<std::string> argv = {kCurl, "--silent", "--show-error", "--include", "--max-time", "30"};
    // Without --cacert curl falls back on the certificates it trusts by default, which do not
    // include the one just made. The check itself stays on in both cases.
    if (request.trust_certificate) {
      argv.push_back("--cacert");
      argv.push_back(server_->ca_file());
    }
    if (!request.cookie.empty()) {
      argv.push_back("--header");
      argv.push_back("Cookie: " + request.cookie);
    }
    if (!request.token.empty()) {
      argv.push_back("--header");
      argv.push_back("X-Kalo-Token: " + request.token);
    }
    kalotest::RunOptions options;
    // The data options make curl send a POST, with "@-" meaning standard input and --data-binary
    // sending the bytes unchanged. Without a form none of this is added and the request stays a
    // GET.
    if (!request.form.empty()) {
      // On standard input, so no password is on a command line.
      argv.insert(argv.end(), {"--header", "Content-Type: application/x-www-form-urlencoded;charset=UTF-8",
                               "--data-binary", "@-"});
      options.stdin_text = request.form;
    }
    argv.push_back(request.scheme + "://127.0.0.1:" + std::to_string(server_->port()) + request.target);
    CurlReply reply;
    reply.run = kalotest::RunProgram(argv, options);
    if (reply.run.exit_code == 0) ParseCurlOutput(reply.run.out, &reply.http);
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(reply.http.body);
    // The result of the parse is not looked at, because a page is a valid answer too; code()
    // decides by the shape of the envelope.
    if (reply.http.ok) Json::parseFromStream(builder, in, &reply.envelope, &errors);
    return reply;
  }

  // The values are encoded twice on purpose: JsonText makes each a JSON text, and Form then
  // URL-encodes it for the body.
  CurlReply SecureLogin(const TestUser& user) {
    CurlRequest request;
    request.target = kEntry;
    request.form =
        Form(kAuthApi, "login", {{"account", JsonText(user.name)}, {"passwd", JsonText(user.password)}});
    return Curl(request);
  }

  // Takes the whole value of the Cookie header and not just an id, so a test can send several
  // pairs in the order it chooses.
  CurlReply Info(const std::string& cookie) {
    CurlRequest request;
    request.target = kEntry;
    request.form = Form(kAuthApi, "info");
    request.cookie = cookie;
    return Curl(request);
  }
};

TEST_F(HttpTlsTest, LoginGivesAHostOnlySecureCookieAndHsts) {
  const CurlReply login = SecureLogin(kAlice);
  ASSERT_EQ(login.code(), 0) << login.Describe() << Logs();
  std::string id, attributes;
  ASSERT_TRUE(FindSetCookie(login.http, "__Host-id", &id, &attributes)) << login.Describe();
  EXPECT_EQ(id.size(), 43u) << id;
  // The attributes are compared as one string, so an added Domain would fail the test as well.
  // Browsers accept a __Host- cookie only with Secure, with Path=/ and without Domain.
  EXPECT_EQ(attributes, "; Path=/; HttpOnly; SameSite=Strict; Secure");
  std::string plain;
  EXPECT_FALSE(FindSetCookie(login.http, "id", &plain, &attributes)) << login.Describe();
  EXPECT_EQ(login.http.Header("Strict-Transport-Security"), kHsts);

  // The page too, and the headers every answer has stay.
  const CurlReply page = Curl(CurlRequest());
  ASSERT_EQ(page.http.status, 200) << page.Describe();
  EXPECT_EQ(page.http.Header("Strict-Transport-Security"), kHsts);
  EXPECT_EQ(page.http.Header("Content-Security-Policy"), "default-src 'self'");
}

TEST_F(HttpTlsTest, OnlyOneSecureCookieOpensTheSession) {
  const CurlReply login = SecureLogin(kAlice);
  std::string id, attributes;
  ASSERT_TRUE(FindSetCookie(login.http, "__Host-id", &id, &attributes)) << login.Describe() << Logs();
  // Only the number of __Host-id cookies and the value of a single one matter. One alone opens the
  // session, also beside a plain id, while two are refused in either order and even when they are
  // equal.
  static const struct {
    const char* label;
    std::string cookie;
    int code;
  } cases[] = {
      {"the secure cookie", "__Host-id=" + id, 0},
      {"a plain id beside it, which counts for nothing", "id=bogus; __Host-id=" + id, 0},
      {"the plain name over HTTPS", "id=" + id, 106},
      {"a planted secure cookie first", "__Host-id=bogus; __Host-id=" + id, 106},
      {"a planted secure cookie after", "__Host-id=" + id + "; __Host-id=bogus", 106},
      {"the secure cookie twice", "__Host-id=" + id + "; __Host-id=" + id, 106},
  };
  for (const auto& c : cases) {
    const CurlReply reply = Info(c.cookie);
    EXPECT_EQ(reply.code(), c.code) << c.label << ": " << reply.Describe();
    // A code of 0 alone would not show whose session was opened, so the user is checked where data
    // is expected.
    if (c.code == 0) {
      EXPECT_EQ(reply.envelope["data"]["user"].asString(), "alice") << c.label;
    }
    EXPECT_EQ(reply.http.Header("Strict-Transport-Security"), kHsts) << c.label;
  }

  // Logging out ends the secure cookie, not a plain one.
  CurlRequest logout;
  logout.target = kEntry;
  logout.form = Form(kAuthApi, "logout");
  logout.cookie = "__Host-id=" + id;
  // The token comes from the login's reply, since the cookie does not hold it.
  logout.token = login.envelope["data"]["token"].asString();
  const CurlReply out = Curl(logout);
  ASSERT_EQ(out.code(), 0) << out.Describe();
  std::string value;
  ASSERT_TRUE(FindSetCookie(out.http, "__Host-id", &value, &attributes)) << out.Describe();
  EXPECT_EQ(value, "");
  // The removal has to carry the same Secure and Path=/ as the login did, because a browser
  // ignores a __Host- cookie without them and would keep the old one.
  EXPECT_EQ(attributes, "; Max-Age=0; Path=/; HttpOnly; SameSite=Strict; Secure");
  // The old id is sent again to show that the session has ended on the server and not merely in
  // the browser.
  EXPECT_EQ(Info("__Host-id=" + id).code(), 106);
}

TEST_F(HttpTlsTest, TheCertificateIsCheckedAndNoPlainHttpIsServed) {
  CurlRequest untrusted;
  untrusted.trust_certificate = false;
  const CurlReply refused = Curl(untrusted);
  // Exit code 60 is curl's own for a certificate it cannot verify. Expecting exactly this one
  // keeps a refused connection or a timeout from passing as a refusal of the certificate.
  EXPECT_EQ(refused.run.exit_code, 60)
      << "curl must refuse a certificate it was not given: " << refused.Describe();

  CurlRequest plain;
  plain.scheme = "http";
  const CurlReply none = Curl(plain);
  EXPECT_NE(none.run.exit_code, 0) << none.Describe();
  EXPECT_FALSE(none.http.ok);
}

TEST_F(HttpTlsTest, TheMadeCertificateIsPrivateAndKept) {
  const std::string dir = root_.Path("lighttpd/tls");
  static const struct {
    const char* path;
    mode_t mode;
  } cases[] = {{"", 0700}, {"/key.pem", 0600}, {"/cert.pem", 0644}};
  for (const auto& c : cases) {
    struct stat info;
    ASSERT_EQ(stat((dir + c.path).c_str(), &info), 0) << c.path;
    // The mask drops the file type and keeps the permission bits: a regular file with mode 0100600
    // gives 0600. Set-id and sticky bits stay in the comparison, so they would show up too.
    EXPECT_EQ(info.st_mode & 07777, c.mode) << dir << c.path;
  }
  // A second start keeps the pair it finds, whatever address it is asked for, and warns about the name.
  const std::string cert = root_.ReadFile("lighttpd/tls/cert.pem");
  const std::string key = root_.ReadFile("lighttpd/tls/key.pem");
  // Two failed reads would both be empty and compare as equal below, which would prove nothing
  // about the pair being kept.
  ASSERT_FALSE(cert.empty());
  const kalotest::RunResult again = kalotest::RunProgram(
      {std::string(KALO_SOURCE_DIR) + "/server/make-cert", "--dir", dir, "--address", "127.0.0.2"});
  EXPECT_EQ(again.exit_code, 0) << again.Describe();
  // The name mismatch is a warning on standard error and not a failure: the exit code above is
  // still 0.
  EXPECT_NE(again.err.find("does not name 127.0.0.2"), std::string::npos) << again.err;
  EXPECT_EQ(root_.ReadFile("lighttpd/tls/cert.pem"), cert);
  EXPECT_EQ(root_.ReadFile("lighttpd/tls/key.pem"), key);
  // The server still answers with it.
  EXPECT_EQ(Curl(CurlRequest()).http.status, 200);
}

TEST(WriteConfigTest, PlainHttpOnlyOn127001) {
  kalotest::TempRoot root;
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(root.WriteFile("cert.pem", "not read by write-config\n"));
  const std::string cert = root.Path("cert.pem");
  static const struct {
    const char* label;
    std::vector<std::string> args;
    bool written;
    const char* error;  // a part of the message
  } cases[] = {
      {"plain on 127.0.0.1", {}, true, ""},
      {"plain on 127.0.0.1 named", {"--bind", "127.0.0.1"}, true, ""},
      {"plain on another loopback address", {"--bind", "127.0.0.2"}, false, "127.0.0.1 only"},
      {"plain on every address", {"--bind", "0.0.0.0"}, false, "127.0.0.1 only"},
      {"plain on IPv6 loopback", {"--bind", "[::1]"}, false, "127.0.0.1 only"},
      {"TLS on another address", {"--bind", "127.0.0.2", "--tls-cert", cert}, true, ""},
      {"TLS on IPv6 in brackets", {"--bind", "[::1]", "--tls-cert", cert}, true, ""},
      {"TLS on IPv6 without them", {"--bind", "::1", "--tls-cert", cert}, true, ""},
      {"a key without a certificate", {"--bind", "127.0.0.2", "--tls-key", cert}, false, "needs --tls-cert"},
      {"a missing certificate", {"--bind", "127.0.0.2", "--tls-cert", cert + "x"}, false, "cannot read"},
      {"a host name", {"--bind", "localhost", "--tls-cert", cert}, false, "IP address"},
      {"a scheme", {"--bind", "http://127.0.0.2", "--tls-cert", cert}, false, "IP address"},
      {"an address with a port", {"--bind", "127.0.0.2:80", "--tls-cert", cert}, false, "IP address"},
  };
  for (const auto& c : cases) {
    const std::string out = root.Path("lighttpd.conf");
    // Removes the file of the case before, so its existence after the run says something about
    // this case alone.
    unlink(out.c_str());
    std::vector<std::string> argv = {std::string(KALO_SOURCE_DIR) + "/server/write-config",
                                     "--out",
                                     out,
                                     "--port",
                                     "5443",
                                     "--web",
                                     std::string(KALO_SOURCE_DIR) + "/web",
                                     "--cgi",
                                     std::string(KALO_BUILD_DIR) + "/bin/entry.cgi",
                                     "--root",
                                     root.path(),
                                     "--state",
                                     root.Path("state")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const kalotest::RunResult run = kalotest::RunProgram(argv);
    // A refusal is exit code 2 exactly, so a crash or a script that cannot be started does not
    // count as one. It must also leave no configuration behind, which the next check looks at.
    EXPECT_EQ(run.exit_code, c.written ? 0 : 2) << c.label << ": " << run.Describe();
    EXPECT_EQ(access(out.c_str(), F_OK) == 0, c.written) << c.label;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.label << ": " << run.err;
    if (!c.written) continue;
    const std::string conf = root.ReadFile("lighttpd.conf");
    // Whether TLS is expected is read from the arguments, and the two checks below work both ways:
    // a configuration with a certificate must have the TLS engine and HSTS, and a plain one must
    // have neither.
    const bool tls = std::find(c.args.begin(), c.args.end(), "--tls-cert") != c.args.end();
    EXPECT_EQ(conf.find("ssl.engine = \"enable\"") != std::string::npos, tls) << c.label;
    EXPECT_EQ(conf.find("Strict-Transport-Security") != std::string::npos, tls) << c.label;
  }
}

}  // namespace
}  // namespace kalohttp
