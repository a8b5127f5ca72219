// A bounded load run of the CGI host behind lighttpd on 127.0.0.1: concurrent clients mix "list",
// logins and "kick_connection" (which blocks a second each) for KALO_LOAD_SECONDS (10 by default). It
// prints the requests per second held and the errors, and fails on any error: every answer must be a
// success, and afterwards the session file must hold exactly the sessions that no kick ended. How fast
// is not judged here; the figure is for the record.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cgi_runner.h"
#include "http_client.h"
#include "http_fixture.h"
#include "kalo_test_support.h"
#include "lighttpd_server.h"
#include "session_lines.h"

namespace {

// Makes nine accounts with kalo-user, starts lighttpd on the same root and logs the administrator
// in once, in that order. Eight threads then draw requests until a common deadline, sharing the
// administrator's login and one const CgiLoad, while each writes only its own ClientTally, so no
// lock is needed. After the join the tallies are summed and compared with the session file. That
// comparison holds because only client i logs in or kicks the user "c" + i.
constexpr int kClients = 8;

// atoi gives 0 for text without a leading number, so an unset, unreadable or out-of-range value
// (0, 601) falls back to 10, while "30s" counts as 30.
int LoadSeconds() {
  const char* text = getenv("KALO_LOAD_SECONDS");
  const int seconds = text != nullptr ? atoi(text) : 0;
  return seconds >= 1 && seconds <= 600 ? seconds : 10;
}

// Used both to create an account and to log it in, so the two agree without a table: "c3" gets
// "c3-Load-7".
std::string Password(const std::string& user) { return user + "-Load-7"; }

struct Login {
  std::string id;
  std::string token;
};

// Holds nothing but the port, and each call builds its request and parser on its own stack; that
// lets the threads share one object.
class CgiLoad {
 public:
  explicit CgiLoad(int port) : port_(port) {}

  // One API call over HTTP; the answer's code (0 for success), or -1 with *error set.
  int Call(const std::string& api, const std::string& method,
           const std::vector<std::pair<std::string, std::string>>& params, const Login* login, Login* made,
           std::string* error) const {
    kalohttp::HttpRequest request;
    request.method = "POST";
    request.target = "/webapi/entry.cgi";
    request.body = kalorel::FormBody(api, method, params);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // A login has no session yet and passes null; other calls send the id and the token that an
    // earlier login stored through made.
    if (login != nullptr) {
      request.headers.emplace_back("Cookie", "id=" + login->id);
      request.headers.emplace_back("X-Kalo-Token", login->token);
    }
    const kalohttp::HttpResponse response = kalohttp::SendHttp(port_, request);
    if (!response.ok || response.status != 200) {
      *error = method + ": " + response.Describe();
      return -1;
    }
    Json::Value envelope;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // Text that parses but is no object is refused here as well, because the member lookups below
    // need an object.
    if (!reader->parse(response.body.data(), response.body.data() + response.body.size(), &envelope,
                       &errors) ||
        !envelope.isObject()) {
      *error = method + ": no envelope: " + response.body.substr(0, 200);
      return -1;
    }
    if (!envelope["success"].asBool()) {
      *error = method + ": " + response.body.substr(0, 200);
      return envelope["error"]["code"].asInt();
    }
    if (made != nullptr) {
      std::string attributes;
      kalohttp::FindSetCookie(response, "id", &made->id, &attributes);
      made->token = envelope["data"]["token"].asString();
    }
    return 0;
  }

  // Passes login as made, so a success fills in its id and token for later calls.
  bool LogIn(const std::string& user, Login* login, std::string* error) const {
    return Call("KALO.API.Auth", "login",
                {{"account", kalohttp::JsonText(user)}, {"passwd", kalohttp::JsonText(Password(user))}},
                nullptr, login, error) == 0;
  }

 private:
  int port_;
};

// Written by one thread while the clients run and read by the test only after the join.
struct ClientTally {
  int lists = 0;
  int logins = 0;
  int kicks = 0;
  int errors = 0;
  int open_sessions = 0;  // logins since the client's last kick
  std::string first_error;
};

TEST(CgiLoadTest, MixedClientsHoldWithoutErrors) {
  kalotest::TempRoot root;
  ASSERT_TRUE(root.ok());
  std::vector<std::string> users = {"admin"};
  for (int i = 0; i < kClients; ++i) users.push_back("c" + std::to_string(i));
  for (const std::string& user : users) {
    std::vector<std::string> argv = {
        kalotest::ProgramPath("kalo-user"), "--root", root.path(), "add", user, "--password-stdin"};
    if (user == "admin") argv.push_back("--admin");
    kalotest::RunOptions options;
    // The program reads the password as a line of standard input, which keeps it out of the
    // argument list.
    options.stdin_text = Password(user) + "\n";
    const kalotest::RunResult added = kalotest::RunProgram(argv, options);
    ASSERT_EQ(added.exit_code, 0) << added.Describe();
  }
  ASSERT_TRUE(root.MakeFolder("lighttpd"));
  kalohttp::ServerOptions options;
  options.root = root.path();
  options.state_dir = root.Path("lighttpd");
  std::string error;
  const std::unique_ptr<kalohttp::LighttpdServer> server = kalohttp::LighttpdServer::Start(options, &error);
  ASSERT_NE(server, nullptr) << error;
  const CgiLoad load(server->port());
  Login admin;
  ASSERT_TRUE(load.LogIn("admin", &admin, &error)) << error;

  const int seconds = LoadSeconds();
  // Sized before any thread starts and never resized, so the reference each thread takes to its
  // element stays valid.
  std::vector<ClientTally> tallies(kClients);
  std::vector<std::thread> clients;
  const long long started = kalotest::NowMs();
  const long long deadline = started + seconds * 1000LL;
  for (int i = 0; i < kClients; ++i) {
    // i is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    clients.emplace_back([&, i] {
      ClientTally& tally = tallies[i];
      const std::string user = "c" + std::to_string(i);
      // Fixed seeds, 42 to 49, give each client the same sequence of draws in every run; how far
      // it gets depends on the speed.
      std::mt19937 random(42 + i);
      // Checked only between requests, so the last one may end after the deadline; the rate is
      // therefore taken from the measured time.
      while (kalotest::NowMs() < deadline) {
        const int pick = std::uniform_int_distribution<int>(0, 99)(random);
        std::string failure;
        int code;
        // Draws 0 to 64 are lists (65%), 65 to 94 logins (30%) and 95 to 99 kicks (5%).
        if (pick < 65) {
          code =
              load.Call("KALO.Core.CurrentConnection", "list", {{"limit", "50"}}, &admin, nullptr, &failure);
          ++tally.lists;
        } else if (pick < 95) {
          Login login;
          code = load.LogIn(user, &login, &failure) ? 0 : -1;
          // Counted only on success, as a failed login should leave no session to look for.
          if (code == 0) ++tally.open_sessions;
          ++tally.logins;
        } else {
          code = load.Call("KALO.Core.CurrentConnection", "kick_connection",
                           {{"http_conn", R"([{"who":")" + user + R"(","from":"127.0.0.1"}])"}}, &admin,
                           nullptr, &failure);
          // Requests of one client follow each other, so no login of this user is under way during
          // its kick and zero is exact.
          if (code == 0) tally.open_sessions = 0;
          ++tally.kicks;
        }
        if (code != 0) {
          // The old count is compared, so only the client's first failure is kept.
          if (tally.errors++ == 0) tally.first_error = failure;
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  const double elapsed = static_cast<double>(kalotest::NowMs() - started) / 1000.0;

  ClientTally all;
  for (const ClientTally& tally : tallies) {
    all.lists += tally.lists;
    all.logins += tally.logins;
    all.kicks += tally.kicks;
    all.errors += tally.errors;
    // Takes the error of the lowest-numbered client that had one, which need not be the earliest
    // in time.
    if (all.first_error.empty()) all.first_error = tally.first_error;
  }
  const int requests = all.lists + all.logins + all.kicks;
  std::cout << "[ figures  ] load: " << requests << " requests in " << elapsed << " s by " << kClients
            << " clients, " << requests / elapsed << " requests/s (lists " << all.lists << ", logins "
            << all.logins << ", kicks " << all.kicks << "), errors " << all.errors << "\n";
  RecordProperty("requests_per_second", static_cast<int>(requests / elapsed));
  RecordProperty("errors", all.errors);
  EXPECT_EQ(all.errors, 0) << "first: " << all.first_error << "\n" << server->Log();
  // Without a kick the session check below would only count logins.
  EXPECT_GT(all.kicks, 0) << "the run was too short to mix in a kick";

  // Each client's kicks ended exactly its sessions until then.
  std::map<std::string, int> sessions_of;
  for (const std::string& line : kalorel::SplitLines(root.ReadFile("run/sessions"))) {
    kalorel::SessionRecord record;
    ASSERT_TRUE(kalorel::ParseSessionLine(line, &record)) << "not a whole record: " << line;
    ++sessions_of[record.user];
  }
  // The administrator logged in once, before the threads, and is never the target of a kick.
  EXPECT_EQ(sessions_of["admin"], 1);
  for (int i = 0; i < kClients; ++i) {
    // A user without a record counts as 0, which matches a client whose last kick came after its
    // last login; login, login, kick, login must leave 1.
    EXPECT_EQ(sessions_of["c" + std::to_string(i)], tallies[i].open_sessions) << "client c" << i;
  }
}

}  // namespace
