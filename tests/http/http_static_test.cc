// The page's files over HTTP carry the headers that keep a browser from running anything foreign or
// guessing types; only entry.cgi runs under /webapi/.
#include "http_fixture.h"

namespace kalohttp {
namespace {

// Checks what the web server sends for plain files, for paths it must not serve, and for an API
// call without parameters. The fixture builds a small web folder of its own under root_ and names
// it through WebDir, so bodies can be compared to the byte without depending on the real page.
// Each test then fetches its targets through Get and compares status, headers and body.
class HttpStaticTest : public HttpTest {
 protected:
  // The files are written before HttpTest::SetUp, so they are in place when the base fixture does
  // its own work. A failed ASSERT returns from here, and the base part is then not run.
  void SetUp() override {
    ASSERT_TRUE(root_.MakeFolder("web/js"));
    ASSERT_TRUE(root_.WriteFile("web/index.html", "<!doctype html><title>t</title>\n"));
    ASSERT_TRUE(root_.WriteFile("web/js/app.js", "export const x = 1;\n"));
    ASSERT_TRUE(root_.WriteFile("web/app.css", "body{}\n"));
    HttpTest::SetUp();
  }
  std::string WebDir() const override { return root_.Path("web"); }

  // Sets the target alone; everything else stays at the defaults of HttpRequest.
  HttpResponse Get(const std::string& target) {
    HttpRequest request;
    request.target = target;
    return Send(request);
  }
};

TEST_F(HttpStaticTest, StaticFilesCarryTheSafetyHeaders) {
  static const struct {
    const char* target;
    const char* type;
    const char* body;
  } cases[] = {
      {"/", "text/html; charset=utf-8", "<!doctype html><title>t</title>\n"},
      {"/index.html", "text/html; charset=utf-8", "<!doctype html><title>t</title>\n"},
      {"/js/app.js", "text/javascript; charset=utf-8", "export const x = 1;\n"},
      {"/app.css", "text/css; charset=utf-8", "body{}\n"},
  };
  for (const auto& c : cases) {
    const HttpResponse response = Get(c.target);
    // Asserted first, since status and headers say nothing about the server when no answer
    // arrived.
    ASSERT_TRUE(response.ok) << c.target << ": " << response.error;
    EXPECT_EQ(response.status, 200) << c.target;
    EXPECT_EQ(response.Header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(response.Header("Content-Security-Policy"), "default-src 'self'") << c.target;
    EXPECT_EQ(response.Header("X-Content-Type-Options"), "nosniff") << c.target;
    // HSTS belongs to HTTPS answers only.
    EXPECT_FALSE(response.HasHeader("Strict-Transport-Security")) << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
  }
}

// The folder js exists, made in SetUp, but holds no index page; that is why it gives 403 while the
// paths that lead nowhere give 404.
TEST_F(HttpStaticTest, NothingElseIsServed) {
  static const struct {
    const char* target;
    int status;
  } cases[] = {
      {"/missing.html", 404},
      {"/webapi/other.cgi", 404},
      {"/webapi/", 404},
      {"/js/", 403},  // no folder listings
  };
  for (const auto& c : cases) {
    const HttpResponse response = Get(c.target);
    EXPECT_EQ(response.status, c.status) << c.target << ": " << response.Describe();
  }
}

// An API error is told in the body and not in the HTTP status: the call names no api or method and
// gets status 200 with code 101. The body is compared whole, so the final newline counts as well.
TEST_F(HttpStaticTest, TheApiAnswersWithAnEnvelope) {
  const HttpResponse response = Get(kEntry);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(response.Header("Cache-Control"), "no-store");
  EXPECT_EQ(response.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(response.body, "{\"success\":false,\"error\":{\"code\":101}}\n");
}

}  // namespace
}  // namespace kalohttp
