// A session file that is no regular file: a FIFO (whose open waits for a writer), a link to /dev/zero
// (which never ends), a link to a file outside the root and a sparse file beyond the readers' bound.
// "list" through kalo-webapi and a login through entry.cgi must answer an error at once, read nothing
// through the link and write nothing to its target. Each program runs under the runners' watchdog, so
// a reader that waits forever fails the test rather than hanging the suite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cgi_runner.h"
#include "programs.h"
#include "run_program.h"
#include "temp_root.h"
#include "webapi_runner.h"

namespace {

constexpr char kOutsideLine[] =
    "\"MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM\":{\"user\":\"mallory\",\"client\":\"192.0.2.66\",\"login_time\":1,"
    "\"seq\":7}\n";

enum class Plant { kFifo, kDevZero, kLinkOutside, kSparse };

TEST(StateFileKindTest, ASessionFileThatIsNoRegularFileIsRefusedAtOnce) {
  static const struct {
    const char* label;
    Plant plant;
  } cases[] = {
      {"FIFO", Plant::kFifo},
      {"link to /dev/zero", Plant::kDevZero},
      {"link to a file outside the root", Plant::kLinkOutside},
      {"sparse file of 64 MiB and a byte", Plant::kSparse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    kalotest::TempRoot jail;
    ASSERT_TRUE(jail.ok() && jail.MakeFolder("root/run") && jail.WriteFile("outside", kOutsideLine, 0600));
    const std::string root = jail.Path("root");
    kalotest::RunOptions options;
    options.stdin_text = "admin-Secret-1\n";
    ASSERT_EQ(kalotest::RunProgram({kalotest::ProgramPath("kalo-user"), "--root", root, "add", "admin",
                                    "--admin", "--password-stdin"},
                                   options)
                  .exit_code,
              0);
    const std::string sessions = root + "/run/sessions";
    switch (c.plant) {
      case Plant::kFifo:
        ASSERT_EQ(mkfifo(sessions.c_str(), 0600), 0);
        break;
      case Plant::kDevZero:
        ASSERT_EQ(symlink("/dev/zero", sessions.c_str()), 0);
        break;
      case Plant::kLinkOutside:
        ASSERT_EQ(symlink(jail.Path("outside").c_str(), sessions.c_str()), 0);
        break;
      case Plant::kSparse:
        ASSERT_TRUE(jail.WriteFile("root/run/sessions", kOutsideLine, 0600));
        ASSERT_EQ(truncate(sessions.c_str(), (64 << 20) + 1), 0);
        break;
    }

    const kalorel::WebapiReply list = kalorel::RunWebapi(root, "admin", "list");
    EXPECT_FALSE(list.run.timed_out) << "list waited on the session file";
    EXPECT_EQ(list.run.exit_code, 1) << list.Describe();
    EXPECT_EQ(list.code(), 117) << list.Describe();
    EXPECT_EQ(list.run.out.find("mallory"), std::string::npos) << "read through the link";

    kalorel::CgiLogin login;
    kalorel::CgiReply reply;
    EXPECT_FALSE(kalorel::CgiLoginAs(root, "admin", "admin-Secret-1", "127.0.0.1", &login, &reply));
    EXPECT_FALSE(reply.run.timed_out) << "the login waited on the session file";
    EXPECT_EQ(reply.code(), 117) << reply.Describe();
    EXPECT_EQ(jail.ReadFile("outside"), kOutsideLine) << "the login wrote through the link";

    struct stat st;
    ASSERT_EQ(lstat(sessions.c_str(), &st), 0);
    EXPECT_EQ(c.plant == Plant::kFifo, S_ISFIFO(st.st_mode));
    EXPECT_EQ(c.plant == Plant::kDevZero || c.plant == Plant::kLinkOutside, S_ISLNK(st.st_mode));
  }
}

}  // namespace
