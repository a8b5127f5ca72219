// Hostile input, one table run both ways: through kalo-webapi and over HTTP (lighttpd and entry.cgi).
// Parameters of every wrong JSON type; arrays of 100,000 elements; names with "/", "..", U+0000,
// markup, invalid UTF-8 or 10,000 bytes; the PIDs 0, 1, 2^31-1, 2^31 and 2^32-1; and connection logs
// and session files that are empty, truncated, binary or a folder. Every case gets a root of its own
// with a fake smbd of its own, and must get a defined answer, crash nothing, signal nothing the live
// log does not confirm, touch no file outside the root and lose nothing inside it. The tests run in a
// PID namespace of their own, where even a kill(-1, ...) could reach only their own processes.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cgi_runner.h"
#include "hostile_cases.h"
#include "hostile_root.h"
#include "http_client.h"
#include "lighttpd_server.h"
#include "pid_namespace.h"
#include "session_lines.h"
#include "webapi_runner.h"

namespace {

using kalorel::CaseJail;
using kalorel::Damage;
using kalorel::HostileCase;
using kalorel::HostileTemplate;
using kalorel::kNotThisWay;
using kalorel::kReport;
using kalorel::Params;

// The text with every "$PID" replaced, in one pass: the huge arrays hold 100,000 of them.
std::string WithPid(const std::string& text, pid_t pid) {
  const std::string digits = std::to_string(pid);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t from = 0;
  for (size_t at; (at = text.find("$PID", from)) != std::string::npos; from = at + 4) {
    out.append(text, from, at - from).append(digits);
  }
  return out.append(text, from, std::string::npos);
}

// What a call answered: the code (0 also for a report), or a reason why there was no defined answer.
struct Outcome {
  int code = -1;
  std::string text;   // the whole answer
  std::string fault;  // not empty when the call crashed or answered nothing usable
};

Outcome CallByCommandLine(const HostileCase& c, const Params& params, const CaseJail& jail) {
  std::vector<std::string> args;
  for (const auto& param : params) args.push_back(param.first + "=" + param.second);
  const kalorel::WebapiReply reply = kalorel::RunWebapi(jail.root(), c.caller, c.method, args);
  Outcome outcome;
  outcome.text = reply.run.out;
  if (reply.run.term_signal != 0 || (reply.run.exit_code != 0 && reply.run.exit_code != 1)) {
    outcome.fault = "kalo-webapi: " + reply.Describe().substr(0, 2000);
  } else if (reply.run.out.find("filename=\"currentlog.html\"") != std::string::npos) {
    outcome.code = kReport;
  } else if (!reply.json) {
    outcome.fault = "no envelope: " + reply.Describe().substr(0, 2000);
  } else {
    outcome.code = reply.code();
  }
  return outcome;
}

// The web server of one worker, started on its jail's root on first use and kept for its next cases.
class WorkerServer {
 public:
  kalohttp::LighttpdServer* Get(const CaseJail& jail, std::string* error) {
    if (server_ == nullptr) {
      kalohttp::ServerOptions options;
      options.root = jail.root();
      options.state_dir = jail.server_state();
      options.env = {{"KALO_LOGIN_FAIL_MS", "0"}};
      server_ = kalohttp::LighttpdServer::Start(options, error);
    }
    return server_.get();
  }

 private:
  std::unique_ptr<kalohttp::LighttpdServer> server_;
};

Outcome CallOverHttp(const HostileCase& c, const Params& params, const CaseJail& jail,
                     const HostileTemplate& from, WorkerServer* servers) {
  Outcome outcome;
  std::string error;
  kalohttp::LighttpdServer* server = servers->Get(jail, &error);
  if (server == nullptr) {
    outcome.fault = "no server: " + error;
    return outcome;
  }
  const kalorel::CgiLogin& login = c.caller == "bob" ? from.bob() : from.admin();
  kalohttp::HttpRequest request;
  request.method = "POST";
  request.target = "/webapi/entry.cgi";
  request.body = kalorel::FormBody("KALO.Core.CurrentConnection", c.method, params);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Cookie", "id=" + login.id},
                     {"X-Kalo-Token", login.token}};
  const kalohttp::HttpResponse response = kalohttp::SendHttp(server->port(), request);
  outcome.text = response.body;
  if (!response.ok || response.status != 200) {
    outcome.fault = "HTTP: " + response.Describe() + "\n" + server->Log();
  } else if (response.Header("Content-Disposition").find("currentlog.html") != std::string::npos) {
    outcome.code = kReport;
  } else {
    Json::Value envelope;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(response.body.data(), response.body.data() + response.body.size(), &envelope,
                       &errors) ||
        !envelope.isObject()) {
      outcome.fault = "no envelope: " + response.Describe();
    } else {
      outcome.code = envelope["success"].asBool() ? 0 : envelope["error"]["code"].asInt();
    }
  }
  return outcome;
}

// The session lines that are expected to remain: all before, less those the case may end.
std::string ExpectedSessions(const HostileCase& c, const std::string& before, std::set<std::string>* ended) {
  std::string expected;
  for (const std::string& line : kalorel::SplitLines(before)) {
    kalorel::SessionRecord record;
    const bool ends = !c.ends_user.empty() && kalorel::ParseSessionLine(line, &record) &&
                      record.user == c.ends_user && (c.ends_client.empty() || record.client == c.ends_client);
    if (ends) {
      ended->insert(record.id);
    } else {
      expected += line;
    }
  }
  return expected;
}

// Processes of the test that a call signalled: process 1 here is the test itself, which the kernel
// lets receive only what it has a handler for.
std::atomic<int> signals_to_the_test{0};
void CountSignal(int) { ++signals_to_the_test; }

// One case on the worker's jail, laid out afresh. Its bystander is kept for the check at the very end.
// False when the case was not run (its way cannot carry it).
bool RunCase(const HostileCase& c, bool http, const HostileTemplate& from, CaseJail* jail,
             WorkerServer* servers, std::unique_ptr<kalotest::FakeServer>* kept) {
  const int expected = http ? c.http : c.cli;
  if (expected == kNotThisWay) return false;
  SCOPED_TRACE(c.label);
  std::string error;
  // Only these two methods signal processes.
  const bool signals = c.method == "kick_connection" || c.method == "disable_user";
  if (!jail->Reset(from, c.damage, signals, &error)) {
    ADD_FAILURE() << error;
    return true;
  }
  Params params;
  for (const auto& param : c.params) {
    params.emplace_back(param.first,
                        signals ? WithPid(param.second, jail->bystander()->pid()) : param.second);
  }
  std::set<std::string> before_access;
  for (const std::string& line : kalorel::SplitLines(jail->sessions_before())) {
    if (jail->HasAccessFile(kalorel::IdOfLine(line))) before_access.insert(kalorel::IdOfLine(line));
  }

  const Outcome outcome =
      http ? CallOverHttp(c, params, *jail, from, servers) : CallByCommandLine(c, params, *jail);
  EXPECT_EQ(outcome.fault, "");
  EXPECT_EQ(outcome.code, expected) << outcome.text.substr(0, 300);
  if (!c.never_in_answer.empty()) {
    EXPECT_EQ(outcome.text.find(c.never_in_answer), std::string::npos) << outcome.text.substr(0, 2000);
  }

  EXPECT_EQ(jail->OutsideChanges(), "") << "files outside the root changed";
  const bool sessions_may_change = !c.ends_user.empty();
  EXPECT_EQ(jail->InsideChanges(sessions_may_change, c.disables, signals), "")
      << "files inside the root changed";
  if (sessions_may_change) {
    std::set<std::string> ended;
    EXPECT_EQ(jail->sessions_now(), ExpectedSessions(c, jail->sessions_before(), &ended));
    EXPECT_FALSE(ended.empty()) << "the case names no session to end";
    for (const std::string& id : before_access) {
      EXPECT_EQ(jail->HasAccessFile(id), ended.count(id) == 0) << "access-time file of " << id;
    }
  }
  if (c.ends_bystander) {
    int status = 0;
    EXPECT_TRUE(jail->bystander()->WaitForExit(30, &status) && WIFSIGNALED(status) &&
                WTERMSIG(status) == SIGTERM)
        << "the bystander was not ended";
  }
  *kept = jail->TakeBystander();
  return true;
}

void RunTable(bool http) {
  struct sigaction action = {};
  action.sa_handler = CountSignal;
  ASSERT_EQ(sigaction(SIGTERM, &action, nullptr), 0);
  HostileTemplate from;
  std::string error;
  ASSERT_TRUE(from.Build(&error)) << error;

  const std::vector<HostileCase> cases = kalorel::AllHostileCases(http);
  std::vector<std::unique_ptr<kalotest::FakeServer>> bystanders(cases.size());
  // Side by side, since most kicks and disables wait a second or more for the processes they end.
  constexpr int kWorkers = 12;
  std::atomic<size_t> next{0};
  std::atomic<int> run{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&] {
      CaseJail jail;
      WorkerServer servers;
      for (size_t at; (at = next++) < cases.size();) {
        if (RunCase(cases[at], http, from, &jail, &servers, &bystanders[at])) ++run;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  // Only now, long after every call, is a bystander that got an unconfirmed signal surely gone. One
  // that ends by the test's SIGKILL got no signal before it.
  for (size_t i = 0; i < cases.size(); ++i) {
    if (bystanders[i] == nullptr || cases[i].ends_bystander) continue;
    kalotest::FakeServer& bystander = *bystanders[i];
    int status = 0;
    const bool alive = !bystander.HasExited() && bystander.Signal(SIGKILL);
    EXPECT_TRUE(alive && bystander.WaitForExit(30, &status) && WIFSIGNALED(status) &&
                WTERMSIG(status) == SIGKILL)
        << cases[i].label << ": the bystander was signalled";
  }
  EXPECT_EQ(signals_to_the_test, 0) << "a call signalled the test itself (process 1)";
  std::cout << "[ figures  ] hostile cases " << (http ? "over HTTP" : "through kalo-webapi") << ": " << run
            << "\n";
}

TEST(HostileInputTest, ThroughTheCommandLine) {
  KALO_RUN_IN_OWN_PID_NAMESPACE();
  RunTable(false);
}

TEST(HostileInputTest, OverHttp) {
  KALO_RUN_IN_OWN_PID_NAMESPACE();
  if (kalohttp::LighttpdPath().empty())
    GTEST_SKIP() << "lighttpd is not installed (scripts/test installs it)";
  RunTable(true);
}

}  // namespace
