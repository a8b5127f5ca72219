// The client of the root service: the request goes out as one line with the caller's session added,
// the answer comes back as the first line an object with a code, and every broken or missing answer is
// a failure with the error set and no answer left behind.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "fake_root_service.h"
#include "kalo/root_service.h"
#include "temp_root.h"

namespace {

class RootServiceClientTest : public ::testing::Test {
 protected:
  // The caller and the environment belong to the whole process and would otherwise carry over into
  // the next test.
  void TearDown() override {
    KALORootServiceSetCaller(nullptr, nullptr);
    unsetenv("KALO_ROOT_SERVICE_TIMEOUT_MS");
  }
  // Calls the service; the answer's text, or "FAILED <code>".
  static std::string Call(const std::string& request) {
    // The pointer starts as a value that is not null, so the check below proves that a failed call
    // clears it and does not merely leave it alone.
    char* answer = reinterpret_cast<char*>(1);
    const int rc = KALORootServiceCall(request.c_str(), &answer);
    if (rc < 0) {
      EXPECT_EQ(answer, nullptr);
      return "FAILED " + std::to_string(ORVEXErrGet());
    }
    std::string text = answer;
    // On success the answer belongs to the caller, who releases it with free.
    free(answer);
    return text;
  }
  TempRoot root_;
};

TEST_F(RootServiceClientTest, SendsOneLineWithTheCallersSessionAndGivesTheFirstAnswerLine) {
  FakeRootService service(root_.Path("rootd.sock"));
  ASSERT_TRUE(service.ok());
  // The second line carries a different code, so reading past the first line end would show in the
  // result.
  service.Answer("{\"code\":0,\"removed\":2}\n{\"code\":117}\n");
  KALORootServiceSetCaller("sid-1", "10.0.0.7");

  // The id holds a JSON escape for a line feed. Written out raw it would split the request in two,
  // so it has to stay escaped on the way out.
  EXPECT_EQ(Call("{\"verb\":\"end_web_sessions\",\"ids\":[\"a\\nb\"]}"), "{\"code\":0,\"removed\":2}");
  ASSERT_EQ(service.Requests().size(), 1u);
  const std::string line = service.Requests()[0];
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(RequestMember(line, "/verb"), "\"end_web_sessions\"");
  EXPECT_EQ(RequestMember(line, "/ids/0"), "\"a\\nb\"");
  EXPECT_EQ(RequestMember(line, "/session/id"), "\"sid-1\"");
  EXPECT_EQ(RequestMember(line, "/session/client"), "\"10.0.0.7\"");
}

TEST_F(RootServiceClientTest, KeepsTheRequestsOwnSessionAndAddsNoneWithoutACaller) {
  FakeRootService service(root_.Path("rootd.sock"));
  ASSERT_TRUE(service.ok());
  KALORootServiceSetCaller("sid-1", "10.0.0.7");
  EXPECT_EQ(Call("{\"verb\":\"logout\",\"session\":{\"id\":\"own\",\"client\":\"::1\"}}"), "{\"code\":0}");
  KALORootServiceSetCaller(nullptr, nullptr);
  // With the caller cleared, the request must go out without a session member, not with an empty
  // one.
  EXPECT_EQ(Call("{\"verb\":\"check\",\"id\":\"x\",\"client\":\"::1\"}"), "{\"code\":0}");

  const auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(RequestMember(requests[0], "/session/id"), "\"own\"");
  EXPECT_EQ(RequestMember(requests[1], "/session"), "(none)");
}

TEST_F(RootServiceClientTest, ABrokenAnswerIsAFailure) {
  // Each reply breaks one rule. "no line end" is a complete object that fails only for the missing
  // line feed, and the last text alone is 1 MiB, so the object around it goes over the limit.
  static const struct {
    const char* label;
    std::string reply;
  } cases[] = {
      {"closed at once", ""},
      {"no line end", "{\"code\":0}"},
      {"no JSON", "code 0\n"},
      {"an array", "[0]\n"},
      {"no code", "{\"removed\":1}\n"},
      {"a text code", "{\"code\":\"0\"}\n"},
      {"two values", "{\"code\":0}{\"code\":1}\n"},
      {"no UTF-8", "{\"code\":0,\"user\":\"\xff\"}\n"},
      {"over 1 MiB", "{\"code\":0,\"x\":\"" + std::string(1 << 20, 'a') + "\"}\n"},
  };
  FakeRootService service(root_.Path("rootd.sock"));
  ASSERT_TRUE(service.ok());
  for (const auto& c : cases) {
    service.Answer(c.reply);
    const std::string got = Call("{\"verb\":\"users\"}");
    EXPECT_EQ(got.rfind("FAILED ", 0), 0u) << c.label << ": " << got.substr(0, 80);
    // "FAILED 0" would be a failure that left no error set.
    EXPECT_NE(got, "FAILED 0") << c.label;
  }
}

TEST_F(RootServiceClientTest, ARequestThatIsNoObjectIsNotSent) {
  FakeRootService service(root_.Path("rootd.sock"));
  ASSERT_TRUE(service.ok());
  // Nothing, an array, a cut object, two values and a bare string: all are refused before anything
  // is sent, as the empty request list confirms.
  for (const char* request : {"", "[1]", "{\"verb\":1", "{\"verb\":\"users\"} {}", "\"users\""}) {
    EXPECT_EQ(Call(request), "FAILED " + std::to_string(ORVEX_ERR_INVALID)) << request;
  }
  EXPECT_TRUE(service.Requests().empty());
}

TEST_F(RootServiceClientTest, AServiceThatDoesNotAnswerTimesOut) {
  FakeRootService service(root_.Path("rootd.sock"));
  ASSERT_TRUE(service.ok());
  service.SetMode(FakeRootService::Mode::kSilent);
  // A short limit keeps the test quick; TearDown removes it again.
  setenv("KALO_ROOT_SERVICE_TIMEOUT_MS", "200", 1);
  EXPECT_EQ(Call("{\"verb\":\"users\"}"), "FAILED " + std::to_string(ORVEX_ERR_TIMEOUT));
}

TEST_F(RootServiceClientTest, NoServiceIsAFailure) {
  unsetenv("KALO_ROOT_SERVICE");
  EXPECT_EQ(KALORootServicePath(), nullptr);
  EXPECT_EQ(KALORootServiceInUse(), 0);
  EXPECT_EQ(Call("{\"verb\":\"users\"}"), "FAILED " + std::to_string(ORVEX_ERR_IO));

  setenv("KALO_ROOT_SERVICE", root_.Path("absent.sock").c_str(), 1);
  // A configured path counts as in use only outside root, and the socket need not exist for that.
  // The call itself does not depend on it: it fails with the same error for either user.
  EXPECT_EQ(KALORootServiceInUse(), geteuid() != 0 ? 1 : 0);
  EXPECT_EQ(Call("{\"verb\":\"users\"}"), "FAILED " + std::to_string(ORVEX_ERR_IO));
  unsetenv("KALO_ROOT_SERVICE");
}

}  // namespace
