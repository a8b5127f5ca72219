// What stands in place of a database: a FIFO, a symbolic link (to a sound copy or to nothing) or a
// FIFO as its journal is refused with an error at once by every reader and writer, and left as it
// was; each call runs under a generous watchdog, so one that blocks fails instead of hanging. And the
// modes of a root that the tools made: private folders and databases, whatever the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cgi_runner.h"
#include "database_root.h"
#include "kalo_test_support.h"
#include "webapi_runner.h"

namespace {

using kalorel::DbPassword;

constexpr int kWatchdogSeconds = 60;

int ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The file type bits of path, 0 when there is nothing.
mode_t TypeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

kalotest::RunResult Tool(const std::string& root, const char* program, const std::vector<std::string>& args,
                         const std::string& input = "") {
  std::vector<std::string> argv = {kalotest::ProgramPath(program), "--root", root};
  argv.insert(argv.end(), args.begin(), args.end());
  kalotest::RunOptions options;
  options.stdin_text = input;
  options.timeout_seconds = kWatchdogSeconds;
  return kalotest::RunProgram(argv, options);
}

enum class Stand { kFifo, kLinkToCopy, kDanglingLink, kFifoJournal };

// Puts what stands in place of rel (a sound copy of it kept beside as rel + ".copy").
bool Plant(const kalotest::TempRoot& root, const std::string& rel, Stand stand) {
  const std::string path = root.Path(rel);
  const std::string copy = path + ".copy";
  if (rename(path.c_str(), copy.c_str()) != 0) return false;
  switch (stand) {
    case Stand::kFifo:
      return mkfifo(path.c_str(), 0600) == 0;
    case Stand::kLinkToCopy:
      return symlink(copy.c_str(), path.c_str()) == 0;
    case Stand::kDanglingLink:
      return symlink((path + ".nowhere").c_str(), path.c_str()) == 0;
    case Stand::kFifoJournal:
      return rename(copy.c_str(), path.c_str()) == 0 && mkfifo((path + "-journal").c_str(), 0600) == 0;
  }
  return false;
}

struct Call {
  const char* label;
  bool users;  // the call needs users.db; else connlog.db is the one replaced
  // Runs the call; true when it answered an error (and did not time out).
  bool (*refused)(const std::string& root, std::string* detail);
};

bool Refused(const kalotest::RunResult& run, std::string* detail) {
  *detail = run.Describe();
  return !run.timed_out && run.exit_code != 0 && run.exit_code != -1;
}

const Call kCalls[] = {
    {"login through entry.cgi", true,
     [](const std::string& root, std::string* detail) {
       kalorel::CgiLogin login;
       kalorel::CgiReply reply;
       const bool in = kalorel::CgiLoginAs(root, "admin", DbPassword("admin"), "192.0.2.50", &login, &reply);
       *detail = reply.Describe();
       return !in && !reply.run.timed_out && reply.code() > 0;
     }},
    {"kalo-user show", true,
     [](const std::string& root, std::string* detail) {
       return Refused(Tool(root, "kalo-user", {"show", "admin"}), detail);
     }},
    {"kalo-user disable", true,
     [](const std::string& root, std::string* detail) {
       return Refused(Tool(root, "kalo-user", {"disable", "bob"}), detail);
     }},
    {"kalo-user add", true,
     [](const std::string& root, std::string* detail) {
       return Refused(Tool(root, "kalo-user", {"add", "carol", "--password-stdin"}, "pw-Secret-9\n"), detail);
     }},
    {"list through kalo-webapi", false,
     [](const std::string& root, std::string* detail) {
       const kalorel::WebapiReply list = kalorel::RunWebapi(root, "admin", "list");
       *detail = list.Describe();
       return !list.run.timed_out && list.code() > 0;
     }},
    {"kalo-connlog list", false,
     [](const std::string& root, std::string* detail) {
       return Refused(Tool(root, "kalo-connlog", {"list"}), detail);
     }},
    {"kalo-connlog add", false,
     [](const std::string& root, std::string* detail) {
       return Refused(Tool(root, "kalo-connlog",
                           {"add", "--pid", "7", "--type", "SSH", "--user", "bob", "--from", "192.0.2.4"}),
                      detail);
     }},
    {"kalo-connlog remove", false,
     [](const std::string& root, std::string* detail) {
       return Refused(Tool(root, "kalo-connlog", {"remove", "--pid", "1"}), detail);
     }},
};

TEST(DatabaseFilesTest, WhatIsNoRegularFileIsRefusedAtOnceAndLeftAlone) {
  static const struct {
    const char* label;
    Stand stand;
    const char* suffix;  // the name that is replaced, after the database's
    mode_t type;
  } stands[] = {
      {"a FIFO", Stand::kFifo, "", S_IFIFO},
      {"a link to a sound copy", Stand::kLinkToCopy, "", S_IFLNK},
      {"a link to nothing", Stand::kDanglingLink, "", S_IFLNK},
      {"a FIFO as the journal", Stand::kFifoJournal, "-journal", S_IFIFO},
  };
  for (const auto& stand : stands) {
    for (const Call& call : kCalls) {
      SCOPED_TRACE(std::string(call.label) + " with " + stand.label + " in place of " +
                   (call.users ? "users.db" : "connlog.db"));
      kalotest::TempRoot root;
      std::string error;
      ASSERT_TRUE(kalorel::MakeBusyRoot(root, &error)) << error;
      const std::string rel = call.users ? "etc/users.db" : "var/connlog.db";
      ASSERT_TRUE(Plant(root, rel, stand.stand));
      std::string detail;
      EXPECT_TRUE(call.refused(root.path(), &detail)) << detail;
      EXPECT_EQ(TypeOf(root.Path(rel + stand.suffix)), stand.type) << "what stood there was replaced";
    }
  }
}

TEST(DatabaseFilesTest, ARootMadeByTheToolsIsPrivate) {
  kalotest::TempRoot parent;
  ASSERT_TRUE(parent.ok());
  const std::string root = parent.Path("new-root");
  // The tools make a root's folders inside an existing folder only; a missing one is a usage error.
  ASSERT_TRUE(parent.MakeFolder("new-root"));
  // The widest umask, so that nothing the modes show comes from it.
  const mode_t old_umask = umask(0);
  const kalotest::RunResult user =
      Tool(root, "kalo-user", {"add", "admin", "--admin", "--password-stdin"}, DbPassword("admin") + "\n");
  const kalotest::RunResult logged = Tool(
      root, "kalo-connlog", {"add", "--pid", "7", "--type", "SSH", "--user", "admin", "--from", "192.0.2.4"});
  umask(old_umask);
  ASSERT_EQ(user.exit_code, 0) << user.Describe();
  ASSERT_EQ(logged.exit_code, 0) << logged.Describe();
  static const struct {
    const char* rel;
    int mode;
  } expected[] = {
      {"etc", 0700},           {"var", 0700},
      {"etc/users.db", 0600},  {"var/connlog.db", 0600},
      {"var/audit.log", 0600}, {"var/audit.log.lock", 0600},
  };
  for (const auto& e : expected) EXPECT_EQ(ModeOf(root + "/" + e.rel), e.mode) << e.rel;
  // Made whole in place, with nothing left beside them.
  for (const char* folder : {"etc", "var"}) {
    const kalotest::RunResult listed =
        kalotest::RunProgram({"/usr/bin/find", root + "/" + folder, "-mindepth", "1", "-not", "-name", "*.db",
                              "-not", "-name", "audit.log", "-not", "-name", "audit.log.lock"});
    EXPECT_EQ(listed.out, "") << folder;
  }
}

}  // namespace
