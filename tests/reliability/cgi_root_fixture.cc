// The users get real yescrypt passwords, so every login checks one as a browser's login would.
#include "cgi_root_fixture.h"

#include <unistd.h>

#include "programs.h"
#include "run_program.h"

namespace kalorel {

// Creates each account of Users() by running kalo-user on a root of the test's own, then lets
// tests log in through entry.cgi and read back what that left on disk. Password() serves both
// steps, so a login always matches its account.
void CgiRootTest::SetUp() {
  ASSERT_TRUE(root_.ok());
  for (const std::string& user : Users()) {
    std::vector<std::string> argv = {
        kalotest::ProgramPath("kalo-user"), "--root", root_.path(), "add", user, "--password-stdin"};
    if (user == "admin") argv.push_back("--admin");
    kalotest::RunOptions options;
    options.stdin_text = Password(user) + "\n";
    const kalotest::RunResult added = kalotest::RunProgram(argv, options);
    ASSERT_EQ(added.exit_code, 0) << added.Describe();
  }
}

CgiLogin CgiRootTest::LogIn(const std::string& user, const std::string& address) {
  CgiLogin login;
  CgiReply reply;
  // ADD_FAILURE does not stop the test, so the caller goes on with a login whose fields are empty.
  if (!CgiLoginAs(root_.path(), user, Password(user), address, &login, &reply)) {
    ADD_FAILURE() << "login of " << user << " from " << address << ": " << reply.Describe();
  }
  return login;
}

std::map<std::string, SessionRecord> CgiRootTest::Sessions() const {
  std::map<std::string, SessionRecord> sessions;
  for (const std::string& line : SplitLines(root_.ReadFile("run/sessions"))) {
    SessionRecord record;
    EXPECT_TRUE(ParseSessionLine(line, &record)) << "not a whole record: " << line;
    // emplace refuses an id it already holds, so a duplicate fails the test and the first record
    // stays.
    EXPECT_TRUE(sessions.emplace(record.id, record).second) << "a session twice: " << line;
  }
  return sessions;
}

// Looks for a file named after the session id; only its existence counts.
bool CgiRootTest::HasAccessFile(const std::string& id) const {
  return access(root_.Path("run/sessions.access.time/" + id).c_str(), F_OK) == 0;
}

}  // namespace kalorel
