// The library's calls that go to the root service: what each verb sends, how the answer is applied,
// and that an answer which cannot be this request's is a failure that changes nothing. The user calls
// go there only in a process that is not root, so those run in a child as nobody.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "fake_root_service.h"
#include "kalo/kalo_sys_admin.h"
#include "kalo/root_service.h"
#include "temp_root.h"

namespace {

// Runs body in a child that is not root and gives back the text it returned; forks only once the
// service's thread is idle.
std::string AsWebUser(const FakeRootService& service, const std::function<std::string()>& body) {
  // A fork copies only the calling thread. If the service's thread held a lock at that moment,
  // such as the allocator's, the copy in the child would stay locked for good and body could hang
  // on it.
  service.WaitIdle();
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = fork();
  // Whatever body changes in memory stays in the child, so its result has to come back as text
  // through the pipe.
  if (child == 0) {
    close(pipe_fds[0]);
    // The group goes first, because a process that has given up user 0 may no longer change its
    // group. A run that is not root to begin with skips both calls and keeps its own user.
    if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
      _exit(2);
    const std::string text = body();
    // Leaving by _exit, not by return or exit, keeps the child from running the parent's exit
    // handlers and the remaining tests a second time. A short write ends in code 3, so cut text is
    // not taken for an answer.
    const ssize_t written = write(pipe_fds[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  // The parent must close its own write end, or read would never see the end of the data and the
  // loop below would wait forever.
  close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  // The pipe is emptied before waitpid. The other way round, a child with more text than the pipe
  // holds would block in write while the parent waits for it.
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Exit codes 2 and 3 and death by a signal all end here, and text that did arrive is dropped, so
  // a crash in body cannot pass as a result.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

class RootServiceCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // nobody must reach the socket.
    chmod(root_.path().c_str(), 0755);
    ASSERT_TRUE(service_.ok());
    // Connecting to a Unix socket needs write permission on it, which nobody gets only through the
    // bits for others.
    chmod(root_.Path("rootd.sock").c_str(), 0777);
    // The caller is set in the parent. A child forked later inherits it, which is why requests
    // made as nobody also carry this session.
    KALORootServiceSetCaller("sid-9", "192.0.2.4");
  }
  void TearDown() override { KALORootServiceSetCaller(nullptr, nullptr); }
  std::string LastRequest() {
    const auto requests = service_.Requests();
    return requests.empty() ? std::string() : requests.back();
  }
  TempRoot root_;
  // Declared after root_ because its path is made from root_. Members are destroyed in reverse
  // order, so the service ends before the directory object does.
  FakeRootService service_{root_.Path("rootd.sock")};
};

// The texts are string literals behind a const_cast, so a record made here must be neither written
// through nor freed. The null descr is deliberate: the first test checks what is sent for it.
KALO_CURCONN Record(unsigned pid, int type, const char* who) {
  KALO_CURCONN record = {};
  record.pid = pid;
  record.type = type;
  record.who = const_cast<char*>(who);
  record.from = const_cast<char*>("192.0.2.8");
  record.time = const_cast<char*>("2026/12/25 10:00:00");
  record.descr = nullptr;
  return record;
}

TEST_F(RootServiceCallsTest, EndProcessesSendsTheRowsAndAppliesTheAnswer) {
  const KALO_CURCONN records[] = {Record(4100, KALO_CONN_CIFS, "carol"),
                                  Record(4200, KALO_CONN_SFTP, "dave")};
  // The flags go by position: gone[0] belongs to pid 4100 and gone[1] to pid 4200. One flag is
  // true, which agrees with the count of 1.
  service_.Answer("{\"code\":0,\"gone\":[true,false],\"ended\":1}\n");
  // 7 is neither true nor false, so an entry the call failed to write would show.
  int gone[2] = {7, 7};
  EXPECT_EQ(KALOServiceEndProcesses(records, 2, gone), 1);
  EXPECT_EQ(gone[0], 1);
  EXPECT_EQ(gone[1], 0);

  const std::string line = LastRequest();
  EXPECT_EQ(RequestMember(line, "/verb"), "\"end_processes\"");
  EXPECT_EQ(RequestMember(line, "/session/id"), "\"sid-9\"");
  EXPECT_EQ(RequestMember(line, "/rows/0/pid"), "4100");
  EXPECT_EQ(RequestMember(line, "/rows/0/type"), "\"CIFS\"");
  EXPECT_EQ(RequestMember(line, "/rows/1/type"), "\"SFTP\"");
  EXPECT_EQ(RequestMember(line, "/rows/1/who"), "\"dave\"");
  EXPECT_EQ(RequestMember(line, "/rows/1/from"), "\"192.0.2.8\"");
  // RequestMember gives the value as JSON text, so strings keep their quotes and json-c's escaping
  // of the slash shows as \/.
  EXPECT_EQ(RequestMember(line, "/rows/1/time"), "\"2026\\/12\\/25 10:00:00\"");
  // A null description travels as an empty string, not as null or a missing member.
  EXPECT_EQ(RequestMember(line, "/rows/1/descr"), "\"\"");
}

TEST_F(RootServiceCallsTest, AnEndProcessesAnswerThatDoesNotFitIsAFailureWithNothingGone) {
  // Two kinds of failure: an error code from the service becomes ORVEX_ERR_DB, while code 0 with
  // contents that do not fit two rows becomes ORVEX_ERR_INVALID. A count of 3 for 2 rows is of the
  // second kind.
  static const struct {
    const char* label;
    const char* reply;
    int error;
  } cases[] = {
      {"refused", "{\"code\":105}\n", ORVEX_ERR_DB},
      {"failed", "{\"code\":117}\n", ORVEX_ERR_DB},
      {"one flag short", "{\"code\":0,\"gone\":[true],\"ended\":1}\n", ORVEX_ERR_INVALID},
      {"a flag that is no bool", "{\"code\":0,\"gone\":[true,1],\"ended\":1}\n", ORVEX_ERR_INVALID},
      {"more ended than asked", "{\"code\":0,\"gone\":[true,true],\"ended\":3}\n", ORVEX_ERR_INVALID},
      {"no count", "{\"code\":0,\"gone\":[true,true]}\n", ORVEX_ERR_INVALID},
  };
  const KALO_CURCONN records[] = {Record(4100, KALO_CONN_CIFS, "carol"), Record(4200, KALO_CONN_SSH, "dave")};
  for (const auto& c : cases) {
    service_.Answer(c.reply);
    int gone[2] = {7, 7};
    EXPECT_LT(KALOServiceEndProcesses(records, 2, gone), 0) << c.label;
    EXPECT_EQ(ORVEXErrGet(), c.error) << c.label;
    // Untouched entries would add up to 14 and a flag copied from the bad answer would leave at
    // least 1. Zero shows that even the leading true of a half-valid list is not passed on.
    EXPECT_EQ(gone[0] + gone[1], 0) << c.label;
  }
}

TEST_F(RootServiceCallsTest, EndWebSessionsSendsTheIdsAndGivesTheLinesRemoved) {
  // The second id holds a quote, which must be escaped in the request or the line would no longer
  // be valid JSON.
  const char* const ids[] = {"abc", "d\"e"};
  service_.Answer("{\"code\":0,\"removed\":2}\n");
  EXPECT_EQ(KALOServiceEndWebSessions(ids, 2), 2);
  EXPECT_EQ(RequestMember(LastRequest(), "/verb"), "\"end_web_sessions\"");
  EXPECT_EQ(RequestMember(LastRequest(), "/ids/1"), "\"d\\\"e\"");

  // Two ids cannot remove three lines, so a success code with this count is still a failure.
  service_.Answer("{\"code\":0,\"removed\":3}\n");
  EXPECT_LT(KALOServiceEndWebSessions(ids, 2), 0);
  service_.Answer("{\"code\":106}\n");
  EXPECT_LT(KALOServiceEndWebSessions(ids, 2), 0);
  // Nothing to remove asks nothing.
  const size_t asked = service_.Requests().size();
  EXPECT_EQ(KALOServiceEndWebSessions(nullptr, 0), 0);
  EXPECT_EQ(service_.Requests().size(), asked);
}

TEST_F(RootServiceCallsTest, AUserIsReadThroughTheServiceOutsideRoot) {
  // The answer is set before the fork, and the service's thread lives on in the parent. The child
  // only connects to it, so the request is recorded where LastRequest can see it.
  service_.Answer("{\"code\":0,\"users\":[{\"name\":\"carol\",\"admin\":true,\"disabled\":false}]}\n");
  EXPECT_EQ(AsWebUser(service_,
                      [] {
                        KALO_USER* record = nullptr;
                        if (KALOUserGet("carol", &record) != 0 || record == nullptr)
                          return std::string("failed");
                        std::string text = std::string(record->name) + " " +
                                           std::to_string(record->is_admin) + " " +
                                           std::to_string(record->disabled);
                        KALOUserFree(record);
                        return text;
                      }),
            "carol 1 0");
  EXPECT_EQ(RequestMember(LastRequest(), "/verb"), "\"users\"");
  EXPECT_EQ(RequestMember(LastRequest(), "/names"), "[\"carol\"]");
  EXPECT_EQ(RequestMember(LastRequest(), "/session/client"), "\"192.0.2.4\"");

  // Only a null in the place of the asked name means "no such user", with result 0. Another user's
  // record, an empty list, a record without its disabled flag and an error code are failures, and
  // none of them leaves a record.
  static const struct {
    const char* reply;
    const char* got;
  } cases[] = {
      {"{\"code\":0,\"users\":[null]}\n", "0 none"},
      {"{\"code\":0,\"users\":[{\"name\":\"dave\",\"admin\":false,\"disabled\":false}]}\n", "-1 none"},
      {"{\"code\":0,\"users\":[]}\n", "-1 none"},
      {"{\"code\":0,\"users\":[{\"name\":\"carol\",\"admin\":false}]}\n", "-1 none"},
      {"{\"code\":117}\n", "-1 none"},
  };
  for (const auto& c : cases) {
    service_.Answer(c.reply);
    EXPECT_EQ(AsWebUser(service_,
                        [] {
                          KALO_USER* record = nullptr;
                          const int rc = KALOUserGet("carol", &record);
                          std::string text =
                              std::to_string(rc < 0 ? -1 : rc) + (record == nullptr ? " none" : " one");
                          KALOUserFree(record);
                          return text;
                        }),
              c.got)
        << c.reply;
  }
}

TEST_F(RootServiceCallsTest, ANameTheDatabaseCannotHoldIsNotAskedFor) {
  EXPECT_EQ(AsWebUser(service_,
                      [] {
                        std::string text;
                        for (const char* name :
                             {"", "a/b", "tab\there", "\xff", "a-name-longer-than-any-account-can-be"}) {
                          // The pointer starts as a value that is not null, so a call that
                          // returned without clearing it would print "?" in place of "n".
                          KALO_USER* record = reinterpret_cast<KALO_USER*>(1);
                          const int rc = KALOUserGet(name, &record);
                          text += std::to_string(rc) + (record == nullptr ? "n " : "? ");
                        }
                        return text;
                      }),
            "0n 0n 0n 0n 0n ");
  // Result 0 with a null record reads as an unknown user. The empty request list shows that this
  // was decided before the service was asked.
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(RootServiceCallsTest, RootAsksNoServiceButTheDatabase) {
  if (geteuid() != 0) GTEST_SKIP() << "only root keeps its steps in-process with a service set";
  KALO_USER* record = nullptr;
  // The fake service is running here too, so the empty request list below shows that root passed
  // it by.
  EXPECT_EQ(KALOUserGet("carol", &record), 0);
  EXPECT_EQ(record, nullptr);
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(RootServiceCallsTest, AStoreSendsOnlyTheDisabledFlagsAndKeepsTheLibrarysErrors) {
  static const struct {
    const char* reply;
    int rc;
    int error;
  } cases[] = {
      {"{\"code\":0}\n", 0, 0},
      {"{\"code\":120}\n", -1, ORVEX_ERR_LAST_ADMIN},
      {"{\"code\":121}\n", -1, ORVEX_ERR_NO_USER},
      {"{\"code\":117}\n", -1, ORVEX_ERR_DB},
  };
  for (const auto& c : cases) {
    service_.Answer(c.reply);
    const std::string got = AsWebUser(service_, [] {
      KALO_USER carol = {}, dave = {};
      // is_admin is set only to show that it is not sent: the whole /users text is compared below
      // and has no admin member.
      carol.is_admin = 1;
      carol.disabled = 1;
      char* names[] = {const_cast<char*>("carol"), const_cast<char*>("dave")};
      KALO_USER* records[] = {&carol, &dave};
      ORVEX_MRESULT* result = ORVEXMResultAlloc();
      const int rc = KALOUserSet(names, records, 2, &result);
      // The error is read from the result object, inside the child, because nothing the call sets
      // there reaches the parent except through this text.
      std::string text = std::to_string(rc < 0 ? -1 : rc) + " " + std::to_string(result->error_code);
      ORVEXMResultFree(result);
      return text;
    });
    EXPECT_EQ(got, std::to_string(c.rc) + " " + std::to_string(c.error)) << c.reply;
    EXPECT_EQ(RequestMember(LastRequest(), "/verb"), "\"set_disabled\"");
    EXPECT_EQ(RequestMember(LastRequest(), "/users"),
              "[{\"name\":\"carol\",\"disabled\":true},{\"name\":\"dave\",\"disabled\":false}]");
  }
}

TEST_F(RootServiceCallsTest, TheUsersAreListedThroughTheServiceOrNotAtAll) {
  service_.Answer(
      "{\"code\":0,\"users\":[{\"name\":\"carol\",\"admin\":true,\"disabled\":false},"
      "{\"name\":\"dave\",\"admin\":false,\"disabled\":true}]}\n");
  const auto list = [] {
    std::string text;
    const int count = KALOUserEnum(
        [](const KALO_USER* user, void* out) {
          *static_cast<std::string*>(out) += std::string(user->name) + (user->disabled ? "-" : "+") + " ";
        },
        &text);
    return std::to_string(count) + ": " + text;
  };
  EXPECT_EQ(AsWebUser(service_, list), "2: carol+ dave- ");
  // "(none)" stands for a member that is absent: a listing sends no names at all, unlike the
  // lookup of one user.
  EXPECT_EQ(RequestMember(LastRequest(), "/names"), "(none)");
  // A null is a valid reply for a name that was asked for, but not in a listing. The text stays
  // empty although carol comes before the null, so no user is handed out from an answer that fails
  // later on.
  service_.Answer("{\"code\":0,\"users\":[{\"name\":\"carol\",\"admin\":true,\"disabled\":false},null]}\n");
  EXPECT_EQ(AsWebUser(service_, list), "-1: ");
}

}  // namespace
