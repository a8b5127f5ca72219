// entry.cgi as the web user with the root service in use: its login, session check, logout and audit
// lines go to the service, its answers and cookies stay as they are without it, and it writes nothing
// in the data root.
#include <ftw.h>
#include <json/value.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "rootd_fixture.h"

namespace rootdtest {
namespace {

// Runs entry.cgi as uid 65534 with hand-made CGI variables and splits its output into header and
// JSON envelope. Cgi uses the fixture's socket, while CgiAt takes any path, so a test can also
// name a socket that is not there. The first test carries the cookie and token of one login
// through the later calls and ends by searching the data root for files owned by nobody.
struct CgiReply {
  std::string err;
  std::string head;
  Json::Value envelope;
};

class RootdEntryTest : public RootdTest {
 protected:
  void SetUp() override {
    // A checkout in a folder closed to other users (a clone in a 0700 temporary folder) cannot run as
    // nobody; the package's test runs entry.cgi as www-data from its installed place.
    const kalotest::RunResult reach =
        kalotest::RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "test",
                              "-x", kalotest::ProgramPath("entry.cgi")});
    if (reach.exit_code != 0) {
      // Skipping before the base SetUp means no service is started. TearDown still runs, and finds
      // service_pid_ at -1 and socket_folder_ empty, so it has nothing to undo.
      GTEST_SKIP() << "SKIPPED: nobody cannot run " << kalotest::ProgramPath("entry.cgi")
                   << " (a folder on its way is closed to other users)";
    }
    RootdTest::SetUp();
  }

  // One CGI request of entry.cgi run as nobody; body non-empty makes it a POST.
  CgiReply Cgi(const std::string& query, const std::string& body = "", const std::string& cookie = "",
               const std::string& token = "") const {
    return CgiAt(socket_path_, query, body, cookie, token);
  }

  CgiReply CgiAt(const std::string& service, const std::string& query, const std::string& body,
                 const std::string& cookie = "", const std::string& token = "") const {
    kalotest::RunOptions options;
    options.env = {{"KALO_ROOT", root_.path()},
                   {"KALO_ROOT_SERVICE", service},
                   {"REQUEST_METHOD", body.empty() ? "GET" : "POST"},
                   {"QUERY_STRING", query},
                   {"REMOTE_ADDR", kClient},
                   {"HTTP_USER_AGENT", "curl/8.0"}};
    if (!body.empty()) {
      options.env.push_back({"CONTENT_TYPE", "application/x-www-form-urlencoded"});
      // A CGI program learns the length of its body from this variable, so it has to equal the
      // size of the text put on stdin.
      options.env.push_back({"CONTENT_LENGTH", std::to_string(body.size())});
      options.stdin_text = body;
    }
    options.env.push_back({"HTTP_COOKIE", cookie, cookie.empty()});
    options.env.push_back({"HTTP_X_KALO_TOKEN", token, token.empty()});
    const kalotest::RunResult run =
        kalotest::RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                              kalotest::ProgramPath("entry.cgi")},
                             options);
    // A refused request exits 0 as well; the refusal is in the envelope.
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    CgiReply reply;
    reply.err = run.err;
    // The header ends at the first empty line, with CRLF or bare line feeds. Without one, split is
    // npos: head becomes the whole output and the envelope null.
    const size_t split =
        run.out.find("\r\n\r\n") != std::string::npos ? run.out.find("\r\n\r\n") : run.out.find("\n\n");
    reply.head = run.out.substr(0, split);
    // The text starts with the empty line itself, which the JSON parser skips as white space.
    reply.envelope = ParseJson(split == std::string::npos ? "" : run.out.substr(split));
    return reply;
  }
};

// Returns the name and value without the attributes: "Set-Cookie: id=abc; Path=/" gives "id=abc",
// ready to be sent back as a Cookie header. With no semicolon the rest of head is taken.
std::string CookieOf(const std::string& head) {
  const size_t at = head.find("Set-Cookie: id=");
  if (at == std::string::npos) return "";
  const size_t start = at + strlen("Set-Cookie: ");
  return head.substr(start, head.find(';', start) - start);
}

// Global because nftw passes its callback no pointer of the caller's; it must be cleared before a
// walk.
std::vector<std::string> owned_by_nobody;

int NoteNobodysFile(const char* path, const struct stat* st, int, struct FTW*) {
  if (st->st_uid == kNobody) owned_by_nobody.push_back(path);
  // Zero keeps the walk going; another value would stop it and become nftw's result.
  return 0;
}

TEST_F(RootdEntryTest, LoginCheckLogoutAndAuditGoThroughTheService) {
  const CgiReply refused = Cgi("api=KALO.API.Auth&version=1&method=login", "account=admin&passwd=wrong");
  EXPECT_EQ(refused.envelope["error"]["code"].asInt(), 400) << refused.head;

  const CgiReply login =
      Cgi("api=KALO.API.Auth&version=1&method=login", std::string("account=admin&passwd=") + kAdminPassword);
  ASSERT_TRUE(login.envelope["success"].asBool()) << login.head;
  EXPECT_EQ(login.envelope["data"]["user"].asString(), "admin");
  const std::string cookie = CookieOf(login.head);
  ASSERT_FALSE(cookie.empty()) << login.head;
  const std::string token = login.envelope["data"]["token"].asString();
  // Drops the three characters of "id=".
  const std::string id = cookie.substr(3);
  // Asks the service directly, from the address the CGI was given as REMOTE_ADDR, so a 0 shows
  // that the service itself knows the session.
  EXPECT_EQ(Send(ParseJson(R"({"verb":"check","client":"192.0.2.7","id":")" + id + "\"}")).code(), 0);

  const CgiReply info = Cgi("api=KALO.API.Auth&version=1&method=info", "", cookie);
  EXPECT_EQ(info.envelope["data"]["token"].asString(), token) << info.head;
  const CgiReply list = Cgi("api=KALO.Core.CurrentConnection&version=1&method=list", "", cookie);
  EXPECT_TRUE(list.envelope["success"].asBool()) << list.head;

  // The body only serves to make the request a POST; the token goes in its own header.
  const CgiReply logout = Cgi("api=KALO.API.Auth&version=1&method=logout", "x=1", cookie, token);
  EXPECT_TRUE(logout.envelope["success"].asBool()) << logout.head;
  EXPECT_NE(logout.head.find("Set-Cookie: id=; Max-Age=0"), std::string::npos) << logout.head;
  // The old cookie is sent once more: the session must have ended in the service, not just in the
  // browser.
  EXPECT_EQ(Cgi("api=KALO.API.Auth&version=1&method=info", "", cookie).envelope["error"]["code"].asInt(),
            106);

  const std::string trail = root_.ReadFile("var/audit.log");
  for (const char* method : {"\"method\":\"login\"", "\"method\":\"logout\""}) {
    EXPECT_NE(trail.find(method), std::string::npos) << method << " in " << trail;
  }
  EXPECT_NE(trail.find("\"code\":400"), std::string::npos) << "the failed login's own line: " << trail;
  EXPECT_EQ(trail.find(kAdminPassword), std::string::npos);

  owned_by_nobody.clear();
  // FTW_PHYS does not follow symbolic links, which keeps the walk inside the root; at most 16
  // folders are held open at a time.
  ASSERT_EQ(nftw(root_.path().c_str(), NoteNobodysFile, 16, FTW_PHYS), 0);
  // The streamed text is evaluated only on failure, so front() is not called on an empty vector.
  EXPECT_TRUE(owned_by_nobody.empty()) << "the web process wrote " << owned_by_nobody.front();
}

TEST_F(RootdEntryTest, WithoutTheServiceALoginFailsAndItsLostAuditLineIsReported) {
  // The password is right but nothing listens at this path, so the login cannot be checked.
  const CgiReply login = CgiAt(socket_folder_ + "/none.sock", "api=KALO.API.Auth&version=1&method=login",
                               std::string("account=admin&passwd=") + kAdminPassword);
  EXPECT_EQ(login.envelope["error"]["code"].asInt(), 117) << login.head;
  EXPECT_EQ(login.head.find("Set-Cookie"), std::string::npos) << login.head;
  // The audit line would take the same way to the service, so its loss shows on stderr.
  EXPECT_NE(login.err.find("cannot write the audit line of KALO.API.Auth login"), std::string::npos)
      << login.err;
  EXPECT_EQ(root_.ReadFile("run/sessions"), "");
}

}  // namespace
}  // namespace rootdtest
