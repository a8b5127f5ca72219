// The method "disable_user" against the fakes: rights, which names reach the user database and in
// which order, every way the disabling can fail (and then ends nothing), and the ending of all the
// users' connections after it succeeded.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fake_process.h"
#include "fake_syslib.h"
#include "json_text.h"
#include "methods/handlers.h"
#include "recording_host.h"
#include "temp_root.h"

namespace {

using Names = std::vector<std::string>;
using Sent = std::vector<std::string>;
using Keys = std::vector<std::string>;

using kalotest::ParseJson;

// Each test sets up the fakes, runs the handler through Call and then reads what the fakes
// recorded. The checks in TearDown apply to the tests here without being repeated in them.
class DisableUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works on a folder that
    // could not be made. dir_ has to be set before Fresh, which builds the session file's path
    // from it.
    ASSERT_TRUE(root_.ok());
    dir_ = root_.path();
    Fresh();
  }
  // Users admin, bob, carol; bob has a CIFS and an NFS connection and two web sessions, carol one
  // CIFS connection, alice one web session.
  void Fresh() {
    // Runs once from SetUp and again for each row of a table, so it has to replace whatever a row
    // may have changed: the fakes, the request, the response and the session file.
    fake::Reset();
    fake::ResetProcesses();
    request_ = kalotest::RecordingRequest();
    response_ = kalotest::RecordingResponse();
    request_.context().session_file = dir_ + "/sessions";
    fake::Sys().users = {{"admin", {true, false}}, {"bob", {}}, {"carol", {}}};
    fake::Sys().cur_conn = {
        {500, "2026/12/22 09:15:02", "192.0.2.9", "bob", "projects", KALO_CONN_CIFS},
        {501, "2026/12/22 09:15:03", "192.0.2.9", "bob", "/export", KALO_CONN_NFS},
        {502, "2026/12/22 09:15:04", "192.0.2.5", "carol", "media", KALO_CONN_CIFS},
    };
    // Gives the two CIFS pids a status line naming smbd and a process entry, which operator[]
    // creates. The NFS pid 501 gets neither.
    for (int pid : {500, 502}) {
      fake::Sys().lines["/proc/" + std::to_string(pid) + "/status"] = "Name:\tsmbd";
      fake::Processes().processes[pid];
    }
    // Opening without the append flag empties the file, so a session added by an earlier table row
    // is gone. The stream closes at the end of Fresh, which puts the lines on disk before the
    // handler reads them.
    std::ofstream out(request_.context().session_file);
    for (const char* line :
         {R"("s1":{"user":"bob","client":"192.0.2.7"})", R"("s2":{"user":"alice","client":"192.0.2.7"})",
          R"("s3":{"user":"bob","client":"192.0.2.8"})"}) {
      out << line << "\n";
    }
  }
  // Looks for what the handler left behind: user records not freed, pidfds not closed, sections
  // still open. It runs once per test, after the last table row.
  void TearDown() override {
    EXPECT_EQ(fake::Sys().users_alive, 0) << "user record not freed";
    EXPECT_EQ(fake::OpenPidfds(), 0);
    EXPECT_EQ(fake::Sys().open_sections, 0);
  }
  void Call() { CurrentConnectionDisableUser(&request_, &response_); }
  // The keys appear in the order of the calls and keep their JSON quotes, so a session is compared
  // as "\"s1\"" and not as "s1".
  static Keys RemovedKeys() {
    Keys keys;
    for (const fake::SetLineCall& call : fake::Sys().set_line_calls) keys.push_back(call.key);
    return keys;
  }

  kalotest::TempRoot root_;
  std::string dir_;
  kalotest::RecordingRequest request_;
  kalotest::RecordingResponse response_;
};

TEST_F(DisableUserTest, ANonAdministratorIsRefusedAndNothingIsTouched) {
  request_.context().is_admin = false;
  request_.params()["users"] = ParseJson(R"(["bob"])");
  Call();
  EXPECT_EQ(response_.code(), 105);
  // Not even the parameter is read, so the rights are checked before the handler looks at the
  // request. The zero counts below show that neither the user database, the connection log nor the
  // session file was reached.
  EXPECT_TRUE(request_.reads.empty());
  EXPECT_TRUE(fake::Sys().user_get_calls.empty());
  EXPECT_TRUE(fake::Sys().user_set_calls.empty());
  EXPECT_EQ(fake::Sys().cur_conn_calls, 0);
  EXPECT_EQ(fake::Sys().begin_calls, 0);
  EXPECT_TRUE(fake::Processes().signals.empty());
  EXPECT_FALSE(fake::Sys().users["bob"].disabled);
}

TEST_F(DisableUserTest, ChoosesTheNamesToDisable) {
  static const struct {
    const char* name;
    const char* users;  // null: the parameter is absent
    Names stored;       // empty: the user database is not called
  } cases[] = {
      {"absent", nullptr, {}},
      {"empty", "[]", {}},
      {"not an array", R"({"bob":1})", {}},
      {"the caller", R"(["admin"])", {}},
      {"the caller in other case", R"(["Admin"])", {"Admin"}},
      {"domain names", R"(["DOM\\bob", "bob@dom", "bob"])", {"bob"}},
      {"twice and unordered", R"(["carol", "bob", "carol"])", {"bob", "carol"}},
      {"byte order", "[\"z\", \"\xc3\xa9\", \"Z\", \"bob\"]", {"Z", "bob", "z", "\xc3\xa9"}},
      {"not strings", R"([1, null, {"a":1}, "bob", true, ["carol"], 2.5])", {"bob"}},
  };
  // In the row "byte order" the bytes sort as unsigned values: Z is 0x5A, b 0x62, z 0x7A and the
  // accented letter starts with 0xC3. A signed comparison would put that letter first.
  for (const auto& c : cases) {
    Fresh();
    // A name the user database does not hold makes the call fail with 117, so the names a row
    // expects to be stored are created first. For bob and carol, operator[] finds the existing
    // entry and changes nothing.
    for (const std::string& name : c.stored) fake::Sys().users[name];
    if (c.users != nullptr) request_.params()["users"] = ParseJson(c.users);
    Call();
    EXPECT_EQ(response_.code(), 0) << c.name;
    // With no name left over the answer is still success, but the user database is neither read
    // nor written.
    if (c.stored.empty()) {
      EXPECT_TRUE(fake::Sys().user_get_calls.empty()) << c.name;
      EXPECT_TRUE(fake::Sys().user_set_calls.empty()) << c.name;
    } else {
      EXPECT_EQ(fake::Sys().user_get_calls, c.stored) << c.name;
      // The names go to the database in one store, not one store per name, so they succeed or fail
      // together. The size is asserted because the next lines index the first call.
      ASSERT_EQ(fake::Sys().user_set_calls.size(), 1u) << c.name;
      EXPECT_EQ(fake::Sys().user_set_calls[0].names, c.stored) << c.name;
      // One flag per name, each set to 1. For bob and carol that makes the vector {1, 1}.
      EXPECT_EQ(fake::Sys().user_set_calls[0].disabled, std::vector<int>(c.stored.size(), 1)) << c.name;
    }
    // Connections are looked up and the session file read even with nobody to disable.
    EXPECT_EQ(fake::Sys().cur_conn_calls, 1) << c.name;
    // Holds for the rows that signal bob's process too: a process that ends at once must cost no
    // sleep and no waiting time.
    EXPECT_EQ(fake::Processes().sleeps, 0) << c.name;
    EXPECT_EQ(fake::Processes().waited_ms, 0) << c.name;
    EXPECT_EQ(fake::Sys().begin_calls, 2) << c.name;
    // The caller's account stays enabled in the row that names it and in the row that names
    // "Admin", which counts as a different account.
    EXPECT_FALSE(fake::Sys().users["admin"].disabled) << c.name;
  }
}

TEST_F(DisableUserTest, AFailedDisablingEndsNothing) {
  static const struct {
    const char* name;
    std::function<void()> arrange;
    const char* message;
  } cases[] = {
      {"result not allocated", [] { fake::Sys().mresult_alloc_fails = true; }, "error error_system_busy"},
      {"list not allocated", [] { fake::Sys().szlist_alloc_fails = true; }, "error error_system_busy"},
      {"push fails", [] { fake::Sys().szlist_push_fails = true; }, "error error_system_busy"},
      {"user not read", [] { fake::Sys().user_get_fails = {"carol"}; }, "error error_system_busy"},
      {"no such user", [] { fake::Sys().users.erase("carol"); }, "error error_system_busy"},
      {"last administrator",
       [] {
         fake::Sys().user_set_result = -1;
         fake::Sys().user_set_error = ORVEX_ERR_LAST_ADMIN;
       },
       "connections error_disable_admin_name"},
      {"store fails",
       [] {
         fake::Sys().user_set_result = -1;
         fake::Sys().user_set_error = ORVEX_ERR_DB;
       },
       "error error_system_busy"},
  };
  // bob is a valid name in each row and only the arranged fault differs. Finding him still enabled
  // afterwards shows that a failure at carol, or at the store itself, leaves no part of the list
  // disabled.
  for (const auto& c : cases) {
    Fresh();
    // Has to follow Fresh, which resets the fakes and would wipe out the arranged failure.
    c.arrange();
    request_.params()["users"] = ParseJson(R"(["bob", "carol"])");
    Call();
    EXPECT_EQ(response_.code(), 117) << c.name;
    EXPECT_TRUE(fake::Logged(c.message)) << c.name;
    // Exactly one line is logged, so the layers the failure passes through do not each report it
    // again.
    EXPECT_EQ(fake::Sys().syslog.size(), 1u) << c.name;
    EXPECT_FALSE(fake::Sys().users["bob"].disabled) << c.name;
    // The connection log is not even asked: the handler leaves before it looks for anything to
    // end.
    EXPECT_EQ(fake::Sys().cur_conn_calls, 0) << c.name;
    EXPECT_TRUE(fake::Processes().signals.empty()) << c.name;
    EXPECT_EQ(fake::Processes().sleeps, 0) << c.name;
    EXPECT_EQ(fake::Sys().begin_calls, 0) << c.name;
    // Checked inside the loop because the next row's Fresh resets the fakes before TearDown could
    // see a record left over from this one.
    EXPECT_EQ(fake::Sys().users_alive, 0) << c.name;
  }
}

// A name the database does not hold (a local account of the machine, say) fails the whole store with
// error 117 and a null answer, as any failed fetch does: nobody is disabled and nothing ends.
TEST_F(DisableUserTest, ANameTheDatabaseDoesNotHoldDisablesNoOneAndEndsNothing) {
  static const struct {
    const char* name;
    const char* users;
    int code;
    Names stored;  // empty: no store
    Sent signalled;
  } cases[] = {
      {"one of two", R"(["root", "bob"])", 117, {}, {}},
      {"only unknown", R"(["zed", "root"])", 117, {}, {}},
      {"all known", R"(["carol"])", 0, {"carol"}, {"502:15"}},
  };
  // Fresh creates neither "root" nor "zed". The last row is the counterpart: carol is known, so
  // the same steps store her and signal her process 502.
  for (const auto& c : cases) {
    Fresh();
    request_.params()["users"] = ParseJson(c.users);
    Call();
    EXPECT_EQ(response_.code(), c.code) << c.name;
    // Asserted before back() is used, which must not be called on an empty vector. The answer
    // carries no data on success either.
    ASSERT_EQ(response_.answers.size(), 1u) << c.name;
    EXPECT_TRUE(response_.answers.back().data.isNull()) << c.name;
    if (c.stored.empty()) {
      EXPECT_TRUE(fake::Sys().user_set_calls.empty()) << c.name;
      EXPECT_TRUE(fake::Logged("error error_system_busy")) << c.name;
      EXPECT_EQ(fake::Sys().cur_conn_calls, 0) << c.name;
      EXPECT_EQ(fake::Sys().begin_calls, 0) << c.name;
    } else {
      ASSERT_EQ(fake::Sys().user_set_calls.size(), 1u) << c.name;
      EXPECT_EQ(fake::Sys().user_set_calls[0].names, c.stored) << c.name;
      EXPECT_TRUE(fake::Sys().syslog.empty()) << c.name;
    }
    // In the first row bob is known and named, but he shares the list with "root" and so stays
    // enabled. In the others he is not named.
    EXPECT_FALSE(fake::Sys().users["bob"].disabled) << c.name;
    EXPECT_EQ(fake::Processes().Sent(), c.signalled) << c.name;
    // Holds for the successful row as well, since carol has no web session in the file.
    EXPECT_TRUE(RemovedKeys().empty()) << c.name;
  }
}

TEST_F(DisableUserTest, EndsEveryConnectionOfTheDisabledUsers) {
  request_.params()["users"] = ParseJson(R"(["bob"])");
  Call();
  EXPECT_EQ(response_.code(), 0);
  EXPECT_TRUE(fake::Sys().users["bob"].disabled);
  EXPECT_FALSE(fake::Sys().users["carol"].disabled);
  // bob's CIFS process; his NFS connection is on the kick list but never signalled.
  EXPECT_EQ(fake::Processes().Sent(), Sent{"500:15"});
  EXPECT_TRUE(fake::Processes().processes[502].alive);
  // Both of bob's web sessions, whatever their address; alice's stays.
  EXPECT_EQ(RemovedKeys(), (Keys{"\"s1\"", "\"s3\""}));
}

// A connection is the user's by the rule of the user's own listing: the same name but for ASCII letter
// case, never a name that only shares a prefix. Each row is checked against both methods,
// so the two cannot disagree.
TEST_F(DisableUserTest, EndsWhatTheUsersOwnListingShowsThemWhateverTheCase) {
  static const struct {
    const char* name;
    const char* account;   // the user disabled, and the one whose listing is asked for
    const char* row_user;  // the user of a CIFS connection and of a web session
    bool theirs;
  } cases[] = {
      {"same name", "bob", "bob", true},
      {"capitals", "bob", "BOB", true},
      {"capital first", "bob", "Bob", true},
      {"account in capitals", "BOB", "bob", true},
      {"non-ASCII capital", "\xc3\xa9lodie", "\xc3\x89LODIE", false},
      {"non-ASCII small", "\xc3\x89lodie", "\xc3\xa9lodie", false},
      {"ASCII capitals beside a non-ASCII letter", "\xc3\xa9lodie", "\xc3\xa9LODIE", true},
      {"longer name", "bob", "bobby", false},
      {"longer name in capitals", "bob", "BOBBY", false},
      {"shorter name", "bobby", "BOB", false},
      {"accent dropped", "\xc3\xa9lodie", "Elodie", false},
  };
  for (const auto& c : cases) {
    Fresh();
    // Creates the account if Fresh did not, as for "BOB" or the names with accents. Without it the
    // store would fail and nothing would end, which would look like a correct result in the rows
    // where theirs is false.
    fake::Sys().users[c.account];
    fake::Sys().cur_conn.push_back(
        {600, "2026/12/22 10:00:00", "192.0.2.20", c.row_user, "home", KALO_CONN_CIFS});
    fake::Sys().lines["/proc/600/status"] = "Name:\tsmbd";
    fake::Processes().processes[600];
    // The web session is set up in two places: the login log gives the listing its row with pid 9,
    // and the session file below holds the entry "s9" that disabling should remove.
    fake::Sys().login_log = {{9, "2026/12/22 10:01:00", "192.0.2.21", c.row_user, "Firefox", KALO_CONN_HTTP}};
    {
      // Append mode keeps the sessions Fresh wrote. The braces close the stream, so the new line
      // is in the file before either handler opens it.
      std::ofstream out(request_.context().session_file, std::ios::app);
      out << R"("s9":{"user":")" << c.row_user << "\",\"client\":\"192.0.2.21\"}\n";
    }

    // The listing gets its own request and response, because it is asked for by the account
    // itself, without administrator rights, while request_ stays an administrator's. It runs
    // first, before disabling can end what it should show.
    kalotest::RecordingRequest list_request;
    kalotest::RecordingResponse list_response;
    list_request.context().is_admin = false;
    list_request.context().user = c.account;
    list_request.context().session_file = request_.context().session_file;
    CurrentConnectionEnumByUser(&list_request, &list_response);
    ASSERT_EQ(list_response.code(), 0) << c.name;
    std::vector<unsigned> listed;
    for (const Json::Value& item : list_response.data()["items"]) {
      const unsigned pid = item["pid"].asUInt();
      // An account such as "bob" also sees the connections from Fresh. Only the two added here are
      // counted, so the expected number does not depend on the others.
      if (pid == 600 || pid == 9) listed.push_back(pid);
    }
    // The service connection and the web session are shown together or not at all, so 2 and 0 are
    // the accepted counts.
    EXPECT_EQ(listed.size(), c.theirs ? 2u : 0u) << c.name;

    // Built through Json::Value instead of parsed text, so the bytes of the account name need no
    // escaping.
    request_.params()["users"] = Json::Value(Json::arrayValue);
    request_.params()["users"].append(c.account);
    Call();
    EXPECT_EQ(response_.code(), 0) << c.name;
    const Sent sent = fake::Processes().Sent();
    // Counted and not compared as a whole list, because disabling "bob" or "BOB" also signals 500,
    // the connection Fresh gave him.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "600:15"), c.theirs ? 1 : 0) << c.name;
    EXPECT_EQ(fake::Processes().processes[600].alive, !c.theirs) << c.name;
    const Keys removed = RemovedKeys();
    // The file's own sessions s1 and s3 may be removed too, so just the added key is counted.
    EXPECT_EQ(std::count(removed.begin(), removed.end(), "\"s9\""), c.theirs ? 1 : 0) << c.name;
    // Nobody else's connection goes with them.
    EXPECT_TRUE(fake::Processes().processes[502].alive) << c.name;
    EXPECT_EQ(std::count(removed.begin(), removed.end(), "\"s2\""), 0) << c.name;
  }
}

TEST_F(DisableUserTest, ANameWithoutAnUpperCaseStillEndsItsExactConnectionsButFails) {
  // No key can be made for "bob", so his connections can be found only by the exact bytes of his
  // name. The added row "BOB" is the one that gets lost.
  fake::Sys().upper_fails = {"bob"};
  fake::Sys().cur_conn.push_back({600, "2026/12/22 10:00:00", "192.0.2.20", "BOB", "home", KALO_CONN_CIFS});
  fake::Sys().lines["/proc/600/status"] = "Name:\tsmbd";
  fake::Processes().processes[600];
  request_.params()["users"] = ParseJson(R"(["bob"])");
  Call();
  // The answer is a failure although the account is disabled and connections were ended: the
  // caller learns that some of them may remain.
  EXPECT_EQ(response_.code(), 117);
  EXPECT_TRUE(fake::Sys().users["bob"].disabled);
  EXPECT_EQ(fake::Processes().Sent(), Sent{"500:15"});
  EXPECT_TRUE(fake::Processes().processes[600].alive);
  // The web sessions go all the same, so ending them does not depend on the key that could not be
  // made.
  EXPECT_EQ(RemovedKeys(), (Keys{"\"s1\"", "\"s3\""}));
}

TEST_F(DisableUserTest, TheAccountsAreStoredBeforeAnyConnectionEnds) {
  request_.params()["users"] = ParseJson(R"(["bob"])");
  std::vector<size_t> stores_at_first_signal;
  // If the handler waits for a process, it must not have touched the session file yet: service
  // connections end first, web sessions afterwards.
  fake::Processes().on_wait = [](int) { EXPECT_EQ(fake::Sys().begin_calls, 0); };
  // Opening the pidfd comes before the signal, so the number of stores noted here is the one in
  // force when the first process is about to be ended. The vector is captured by reference and has
  // to outlive Call.
  fake::Processes().after_pidfd_open = [&stores_at_first_signal](int) {
    stores_at_first_signal.push_back(fake::Sys().user_set_calls.size());
  };
  Call();
  EXPECT_EQ(response_.code(), 0);
  // Without this check a run that never reached a process would call front() on an empty vector.
  ASSERT_FALSE(stores_at_first_signal.empty());
  EXPECT_EQ(stores_at_first_signal.front(), 1u);
}

TEST_F(DisableUserTest, AnUnusableSourceFailsTheAnswerButTheAccountsStayDisabled) {
  static const struct {
    const char* name;
    bool log_fails;
    bool session_file_unusable;  // a folder in its place
    Sent sent;
    Keys removed;
  } cases[] = {
      {"connection log", true, false, {}, {"\"s1\"", "\"s3\""}},
      {"session file", false, true, {"500:15"}, {}},
  };
  // Each row breaks one source and expects the other's connections to end as usual. Neither
  // failure may stop the rest of the work, but both turn the answer into 117.
  for (const auto& c : cases) {
    Fresh();
    if (c.log_fails) fake::Sys().cur_conn_result = -1;
    if (c.session_file_unusable) {
      // The file has to go first, since mkdir fails on a path that exists. Fresh does not remove
      // the folder, so a row added after this one would find no usable session file.
      ASSERT_EQ(unlink(request_.context().session_file.c_str()), 0);
      ASSERT_EQ(mkdir(request_.context().session_file.c_str(), 0700), 0);
    }
    request_.params()["users"] = ParseJson(R"(["bob"])");
    Call();
    EXPECT_EQ(response_.code(), 117) << c.name;
    // The store came before the failing source and is not rolled back.
    EXPECT_TRUE(fake::Sys().users["bob"].disabled) << c.name;
    EXPECT_EQ(fake::Processes().Sent(), c.sent) << c.name;
    EXPECT_EQ(RemovedKeys(), c.removed) << c.name;
  }
}

TEST_F(DisableUserTest, DemoModeAnswersSuccessFirstAndThenTheOutcome) {
  request_.context().demo = true;
  // Makes the store fail, so the two answers differ and their order can be told apart: success
  // first, then 117 for what really happened.
  fake::Sys().user_set_result = -1;
  request_.params()["users"] = ParseJson(R"(["bob"])");
  Call();
  ASSERT_EQ(response_.answers.size(), 2u);
  EXPECT_TRUE(response_.answers[0].success);
  EXPECT_EQ(response_.answers[1].code, 117);
}

}  // namespace
