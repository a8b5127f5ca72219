// Concurrency on one root: processes log in through the CGI host (entry.cgi run as a CGI program,
// each login writing a session line) while others end sessions (logout, "kick_connection" through
// entry.cgi and through kalo-webapi, "disable_user") and list, all at once. Afterwards the session
// file holds exactly the sessions that were not ended, each whole, with its access-time file.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cgi_root_fixture.h"
#include "cgi_runner.h"
#include "http_fixture.h"
#include "kalo/kalo_sys.h"
#include "kalo_test_support.h"
#include "lock_probe.h"
#include "session_lines.h"
#include "webapi_runner.h"

namespace {

using kalorel::CgiLogin;
using kalorel::CgiReply;

constexpr char kAuthApi[] = "KALO.API.Auth";
constexpr char kConnApi[] = "KALO.Core.CurrentConnection";

// Everyone waits here until all threads are made, so the operations overlap.
class StartLine {
 public:
  // The wait is on the flag rather than on the notification alone, so a thread that arrives after
  // Open goes straight through and a spurious wakeup goes back to waiting.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    started_.wait(lock, [this] { return open_; });
  }
  // The flag changes under the mutex, so a thread between its check and its sleep cannot miss the
  // notification. Nothing sets the flag back, so a line serves one start only.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    started_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable started_;
  bool open_ = false;
};

class SessionConcurrencyTest : public kalorel::CgiRootTest {
 protected:
  std::vector<std::string> Users() const override {
    return {"admin", "u0", "u1", "u2", "u3", "u4", "u5", "d0", "d1"};
  }
};

TEST_F(SessionConcurrencyTest, NoSessionIsLostOrLeftWhenLoginsEndsAndListsOverlap) {
  // Sessions made before: the ones the overlapping calls end, and ones nobody touches.
  const CgiLogin admin = LogIn("admin", "10.9.0.1");
  // The admin's session counts as untouched because the kicks and listings below are made with it.
  // It sits at index 0, so untouched[1] is u0 from 10.0.5.0.
  std::vector<CgiLogin> to_log_out, to_kick, to_disable, untouched = {admin};
  // Eight logins over six users: i = 6 is u0 again, from 10.0.1.6. The 10.0.1 addresses keep these
  // sessions out of reach of the kicks, which name 10.0.2 addresses.
  for (int i = 0; i < 8; ++i)
    to_log_out.push_back(LogIn("u" + std::to_string(i % 6), "10.0.1." + std::to_string(i)));
  for (int pair = 0; pair < 6; ++pair) {
    for (int copy = 0; copy < 2; ++copy) {
      to_kick.push_back(LogIn("u" + std::to_string(pair), "10.0.2." + std::to_string(pair)));
    }
    // The same user from another address is not the kick's.
    untouched.push_back(LogIn("u" + std::to_string(pair), "10.0.5." + std::to_string(pair)));
  }
  to_disable = {LogIn("d0", "10.0.3.1"), LogIn("d0", "10.0.3.2"), LogIn("d1", "10.0.3.3")};
  // LogIn returns a value, so a failure inside it cannot end the test by itself; without this stop
  // the overlapping phase would run with incomplete logins.
  ASSERT_FALSE(HasFailure());

  // Guards only the list of new logins. The counters are atomic and need no lock.
  std::mutex mutex;
  std::vector<CgiLogin> made;  // logins of the overlapping phase
  // The first two start at zero and get their real values once the writers are listed, before the
  // start line opens. The loops that read them run only after that.
  std::atomic<int> writers_left{0}, enders_left{0}, logins{0}, logouts{0}, kicks{0}, disables{0}, lists{0};
  StartLine start;
  std::vector<std::function<void()>> writers;

  // Logins go on as long as sessions are being ended, so every end overlaps them.
  constexpr int kLoginThreads = 4;
  for (int thread = 0; thread < kLoginThreads; ++thread) {
    // The thread number is captured by value, because the loop variable changes and is gone before
    // the writer runs.
    writers.push_back([&, thread] {
      // At least ten logins per thread, then more until the last ender has counted itself off. An
      // ender that never did so would keep these loops going forever.
      for (int i = 0; i < 10 || enders_left > 0; ++i) {
        CgiLogin login;
        CgiReply reply;
        // Users rotate while each address is used once: thread 3 with i = 4 logs in u1 from
        // 10.1.3.4. No kick names a 10.1 address, so all of these sessions must survive.
        const std::string user = "u" + std::to_string((thread + i) % 6);
        const std::string address = "10.1." + std::to_string(thread) + "." + std::to_string(i);
        if (!kalorel::CgiLoginAs(root_.path(), user, Password(user), address, &login, &reply)) {
          ADD_FAILURE() << "login of " << user << " from " << address << ": " << reply.Describe();
          // A failed login is not added to the expected sessions, so a line it left behind would
          // show up later as one nobody made.
          continue;
        }
        ++logins;
        // Taken after the login has returned, so that the lock does not make the logins run one
        // after another.
        std::lock_guard<std::mutex> lock(mutex);
        made.push_back(login);
      }
    });
  }
  // The enders check with EXPECT, not ASSERT: an ASSERT would return from the lambda before
  // enders_left is lowered, and the login threads would not stop.
  writers.push_back([&] {
    for (const CgiLogin& login : to_log_out) {
      const CgiReply reply = kalorel::RunCgi(root_.path(), kalorel::SessionCall(login, kAuthApi, "logout"));
      EXPECT_EQ(reply.code(), 0) << "logout of " << login.user << ": " << reply.Describe();
      ++logouts;
    }
    --enders_left;
  });
  writers.push_back([&] {
    for (int pair = 0; pair < 3; ++pair) {
      const std::string conn =
          R"([{"who":"u)" + std::to_string(pair) + R"(","from":"10.0.2.)" + std::to_string(pair) + "\"}]";
      const CgiReply reply = kalorel::RunCgi(
          root_.path(), kalorel::SessionCall(admin, kConnApi, "kick_connection", {{"http_conn", conn}}));
      EXPECT_EQ(reply.code(), 0) << "kick through entry.cgi: " << reply.Describe();
      ++kicks;
    }
    --enders_left;
  });
  writers.push_back([&] {
    // Pairs 3 to 5 go through the other program, so both ways of kicking run at once without
    // ending each other's sessions.
    for (int pair = 3; pair < 6; ++pair) {
      const kalorel::WebapiReply reply =
          kalorel::RunWebapi(root_.path(), "admin", "kick_connection",
                             {R"(http_conn=[{"who":"u)" + std::to_string(pair) + R"(","from":"10.0.2.)" +
                              std::to_string(pair) + "\"}]"});
      EXPECT_EQ(reply.code(), 0) << "kick through kalo-webapi: " << reply.Describe();
      ++kicks;
    }
    --enders_left;
  });
  writers.push_back([&] {
    const kalorel::WebapiReply reply =
        kalorel::RunWebapi(root_.path(), "admin", "disable_user", {R"(users=["d0","d1"])"});
    EXPECT_EQ(reply.code(), 0) << "disable_user: " << reply.Describe();
    ++disables;
    --enders_left;
  });

  // Listers run until the last writer is done; every listing shows every untouched session.
  std::set<std::pair<std::string, std::string>> untouched_rows;
  for (const CgiLogin& login : untouched) untouched_rows.emplace(login.user, login.remote_addr);
  // Looks only for the rows that must be there. Other sessions come and go during a listing, so an
  // extra or absent one proves nothing.
  auto check_listing = [&](const Json::Value& data, const std::string& how) {
    std::set<std::pair<std::string, std::string>> rows;
    for (const Json::Value& item : data["items"]) {
      if (item["type"].asString() == "HTTP/HTTPS")
        rows.emplace(item["who"].asString(), item["from"].asString());
    }
    for (const auto& row : untouched_rows) {
      EXPECT_EQ(rows.count(row), 1u) << how << " lost the session of " << row.first << " from " << row.second;
    }
  };
  std::vector<std::function<void()>> listers;
  listers.push_back([&] {
    while (writers_left > 0) {
      const CgiReply reply = kalorel::RunCgi(
          root_.path(), kalorel::SessionCall(admin, kConnApi, "list", {{"limit", "0"}}, "GET"));
      // A failed ASSERT returns from this lister alone. No counter waits for listers, so the other
      // threads still finish.
      ASSERT_EQ(reply.code(), 0) << "list through entry.cgi: " << reply.Describe();
      check_listing(reply.data(), "a list through entry.cgi");
      ++lists;
    }
  });
  listers.push_back([&] {
    while (writers_left > 0) {
      const kalorel::WebapiReply reply = kalorel::RunWebapi(root_.path(), "admin", "list", {"limit=0"});
      ASSERT_EQ(reply.code(), 0) << "list through kalo-webapi: " << reply.Describe();
      check_listing(reply.data(), "a list through kalo-webapi");
      ++lists;
    }
  });
  listers.push_back([&] {
    const CgiLogin& mine = untouched[1];
    while (writers_left > 0) {
      const CgiReply reply = kalorel::RunCgi(
          root_.path(), kalorel::SessionCall(mine, kConnApi, "list_by_user", {{"limit", "0"}}, "GET"));
      ASSERT_EQ(reply.code(), 0) << "list_by_user: " << reply.Describe();
      // The number of u0's sessions changes all the time, so only the owner of each row is
      // checked.
      for (const Json::Value& item : reply.data()["items"]) EXPECT_EQ(item["who"].asString(), mine.user);
      ++lists;
    }
  });

  writers_left = static_cast<int>(writers.size());
  // Eight writers less four login threads leaves four enders. A further ender must lower
  // enders_left itself, or this count never reaches zero.
  enders_left = static_cast<int>(writers.size()) - kLoginThreads;
  std::vector<std::thread> threads;
  for (auto& writer : writers) {
    // The thread refers to the element inside the vector, so writers must not grow or go away
    // before the join.
    threads.emplace_back([&start, &writers_left, &writer] {
      start.Wait();
      writer();
      --writers_left;
    });
  }
  for (auto& lister : listers) {
    threads.emplace_back([&start, &lister] {
      start.Wait();
      lister();
    });
  }
  start.Open();
  // After the joins no other thread touches the list of new logins, so it is read below without
  // the mutex.
  for (std::thread& thread : threads) thread.join();

  std::set<std::string> kept, ended;
  for (const CgiLogin& login : untouched) kept.insert(login.id);
  for (const CgiLogin& login : made) kept.insert(login.id);
  for (const auto* group : {&to_log_out, &to_kick, &to_disable}) {
    for (const CgiLogin& login : *group) ended.insert(login.id);
  }
  const std::map<std::string, kalorel::SessionRecord> sessions = Sessions();
  std::set<unsigned int> seqs;
  // This direction finds sessions that should not be there; the loop over kept finds missing ones.
  // Together they make the two sets equal.
  for (const auto& session : sessions) {
    EXPECT_TRUE(kept.count(session.first) == 1)
        << (ended.count(session.first) ? "an ended session is left: " : "a session nobody made: ")
        << session.second.user << " from " << session.second.client;
    // The insert fails for a number already seen, which is how two overlapping logins given the
    // same number would show.
    EXPECT_TRUE(seqs.insert(session.second.seq).second) << "login number " << session.second.seq << " twice";
  }
  for (const std::string& id : kept) {
    EXPECT_EQ(sessions.count(id), 1u) << "a session that was not ended is missing: " << id;
    EXPECT_TRUE(HasAccessFile(id)) << "a kept session lost its access-time file: " << id;
  }
  for (const std::string& id : ended)
    EXPECT_FALSE(HasAccessFile(id)) << "an ended session kept its access-time file";
  std::string busy;
  EXPECT_TRUE(kalorel::SectionLocksFree(root_.path(), &busy)) << busy;

  // The disabled users are disabled, and stay out.
  for (const char* user : {"d0", "d1"}) {
    const kalotest::RunResult shown =
        kalotest::RunProgram({kalotest::ProgramPath("kalo-user"), "--root", root_.path(), "show", user});
    EXPECT_EQ(shown.out, std::string("{\"name\":\"") + user + "\",\"admin\":false,\"disabled\":true}\n");
  }
  CgiLogin refused;
  CgiReply reply;
  EXPECT_FALSE(kalorel::CgiLoginAs(root_.path(), "d0", Password("d0"), "10.0.3.9", &refused, &reply));
  EXPECT_EQ(reply.code(), 402) << "the right password of a disabled account is told so";

  const int operations = logins + logouts + kicks + disables + lists;
  std::cout << "[ figures  ] overlapping operations: " << operations << " (logins " << logins << ", logouts "
            << logouts << ", kicks " << kicks << ", disables " << disables << ", listings " << lists
            << "); sessions checked afterwards: " << kept.size() + ended.size() << " (" << kept.size()
            << " kept, " << ended.size() << " ended)\n";
  RecordProperty("operations", operations);
}

}  // namespace
