// The shared fixture of the tests that end connections end to end: a temporary root with users, a
// connection log, a session file with its access-time folder, fake server processes that the test
// starts itself, and calls through kalo-webapi.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "kalo_test_support.h"

namespace termtest {

struct Answer {
  kalotest::RunResult run;
  Json::Value envelope;

  bool success() const { return envelope.isObject() && envelope["success"].asBool(); }
  int error_code() const { return envelope.isObject() ? envelope["error"]["code"].asInt() : -1; }
};

// A session identifier as the host makes them: 32 characters of [A-Za-z0-9_-], led by tag.
inline std::string SessionId(const std::string& tag) { return tag + std::string(32 - tag.size(), 'x'); }

using kalotest::SessionLine;

// The signal that ended server within timeout_seconds; 0 when it exited by itself, -1 when it still runs.
inline int EndSignal(kalotest::FakeServer& server, int timeout_seconds) {
  int status = 0;
  if (!server.WaitForExit(timeout_seconds, &status)) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// True when server was still running after the call and no signal of the call had reached it: it
// then dies of the test's own SIGKILL, not of an earlier SIGTERM.
inline bool WasLeftRunning(kalotest::FakeServer& server) {
  if (server.HasExited()) return false;
  server.Signal(SIGKILL);
  return EndSignal(server, 30) == SIGKILL;
}

class TerminationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    ASSERT_TRUE(root_.MakeFolder("run/sessions.access.time"));
    log_ = std::make_unique<kalotest::SyslogCapture>(root_.path());
    Tool("kalo-user", {"add", "admin", "--admin"});
    Tool("kalo-user", {"add", "bob"});
    Tool("kalo-user", {"add", "carol"});
    WriteSessions("");
  }

  std::vector<kalotest::EnvChange> Env() const {
    std::vector<kalotest::EnvChange> env = log_->Env();
    env.push_back({"KALO_ROOT", root_.path()});
    return env;
  }

  void Tool(const std::string& name, const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {kalotest::ProgramPath(name), "--root", root_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    kalotest::RunOptions options;
    options.env = Env();
    const kalotest::RunResult run = kalotest::RunProgram(argv, options);
    ASSERT_EQ(run.exit_code, 0) << name << ": " << run.Describe();
  }

  Answer Call(const std::string& method, const std::vector<std::string>& params,
              const std::string& user = "admin",
              const std::vector<kalotest::EnvChange>& extra_env = {}) const {
    const std::vector<std::string> argv = kalotest::WebapiArgv(root_.path(), user, method, params);
    kalotest::RunOptions options;
    options.env = Env();
    options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
    Answer answer;
    answer.run = kalotest::RunProgram(argv, options);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const std::string& out = answer.run.out;
    if (!reader->parse(out.data(), out.data() + out.size(), &answer.envelope, &errors)) {
      ADD_FAILURE() << "no JSON answer: " << answer.run.Describe();
    }
    return answer;
  }

  // A fake server the test owns; it ends by itself after a minute even if the test fails.
  std::unique_ptr<kalotest::FakeServer> StartServer(const std::string& name, const std::string& cmdline = "",
                                                    bool ignore_term = false) const {
    kalotest::FakeServerOptions options;
    options.name = name;
    options.cmdline = cmdline;
    options.ignore_term = ignore_term;
    options.lifetime = 60;
    std::string error;
    std::unique_ptr<kalotest::FakeServer> server = kalotest::FakeServer::Start(options, &error);
    EXPECT_NE(server, nullptr) << name << ": " << error;
    return server;
  }

  void AddConnection(pid_t pid, const std::string& type, const std::string& user,
                     const std::string& from) const {
    Tool("kalo-connlog", {"add", "--pid", std::to_string(pid), "--type", type, "--user", user, "--from", from,
                          "--descr", "share"});
  }

  // The request element that names a listed service connection.
  static std::string ServiceElement(pid_t pid, const std::string& type, const std::string& user,
                                    const std::string& from) {
    return "{\"pid\":" + std::to_string(pid) + ",\"who\":\"" + user + "\",\"from\":\"" + from +
           "\",\"type\":\"" + type + "\"}";
  }

  std::string SessionFile() const { return root_.Path("run/sessions"); }
  std::string AccessTimeFile(const std::string& id) const {
    return root_.Path("run/sessions.access.time/" + id);
  }
  bool AccessTimeExists(const std::string& id) const { return access(AccessTimeFile(id).c_str(), F_OK) == 0; }

  // Writes the session file (mode 0600, as the host keeps it) and an access-time file for the session of
  // each line (the text between its first two double quotes).
  void WriteSessions(const std::string& content) const {
    ASSERT_TRUE(root_.WriteFile("run/sessions", content, 0600));
    size_t at = 0;
    while ((at = content.find('"', at)) != std::string::npos) {
      const size_t end = content.find('"', at + 1);
      ASSERT_NE(end, std::string::npos);
      ASSERT_TRUE(root_.WriteFile("run/sessions.access.time/" + content.substr(at + 1, end - at - 1), ""));
      at = content.find('\n', end);
      if (at == std::string::npos) break;
    }
  }
  std::string Sessions() const { return root_.ReadFile("run/sessions"); }

  kalotest::TempRoot root_;
  std::unique_ptr<kalotest::SyslogCapture> log_;
};

}  // namespace termtest
