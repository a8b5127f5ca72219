// A root of root's shared with the web server's group, as the package lays it out: setgid folders of
// that group (nogroup here) that the group may read. What root makes there is the group's to read and
// no one else's; the group (a forked child as nobody) lists, takes the section and writes nothing.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "kalo/kalo_sys_admin.h"
#include "session_line.h"
#include "temp_root.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kWebGroup = 65534;
constexpr const char* kSessionId = "Qm9vdHN0cmFwLXNlc3Npb24taWQtMDAwMDAwMQ";

KALO_CURCONN Row(unsigned int pid, const char* who) {
  KALO_CURCONN row = {};
  row.pid = pid;
  row.time = const_cast<char*>("2026/12/25 09:00:00");
  row.from = const_cast<char*>("192.0.2.7");
  row.who = const_cast<char*>(who);
  row.descr = const_cast<char*>("");
  row.type = KALO_CONN_SSH;
  return row;
}

KALO_AUDIT_ENTRY Entry() {
  KALO_AUDIT_ENTRY entry = {};
  entry.caller = "admin";
  entry.client = "local";
  entry.through = "kaloctl";
  entry.api = "kaloctl";
  entry.method = "kick";
  entry.ended = 1;
  return entry;
}

// Every file under dir with its content, links and all, for a before-and-after comparison.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().string();
    files[path] = entry.is_regular_file() ? TempRoot::Read(path) : std::string("(not a file)");
  }
  return files;
}

class GroupRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the root to another group and act as nobody";
    ASSERT_TRUE(root_.ok());
    struct stat parent;
    if (stat(std::filesystem::path(root_.path()).parent_path().c_str(), &parent) != 0 ||
        (parent.st_mode & S_IXOTH) == 0) {
      GTEST_SKIP() << "nobody cannot reach the temporary folder's parent (TMPDIR)";
    }
    // The folders as the package's --prepare leaves them.
    static const struct {
      const char* rel;
      mode_t mode;
      gid_t group;
    } folders[] = {
        {"", 0750, kWebGroup},
        {"etc", 0700, 0},
        {"var", 02750, kWebGroup},
        {"run", 02750, kWebGroup},
        {"run/lock", 02750, kWebGroup},
        // Readable by the group but not setgid: its files would not get the group from it.
        {"run/plain", 0750, kWebGroup},
    };
    for (const auto& f : folders) {
      const std::string path = f.rel[0] == '\0' ? root_.path() : root_.Path(f.rel);
      if (f.rel[0] != '\0') {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << f.rel;
      }
      ASSERT_EQ(chown(path.c_str(), 0, f.group), 0) << f.rel;
      ASSERT_EQ(chmod(path.c_str(), f.mode), 0) << f.rel;
    }
  }

  std::string SessionFile() const { return root_.Path("run/sessions"); }

  // Root's writers fill the root, under a umask that would take every group bit away.
  void FillAsRoot() {
    const mode_t old_umask = umask(077);
    const KALO_CURCONN rows[] = {Row(4711, "bob"), Row(4712, "carol")};
    EXPECT_EQ(KALOCurConnAddList(rows, 2), 0);
    const std::string line = kalotest::SessionLine(kSessionId, "admin", "192.0.2.7");
    const std::string key = "\"" + std::string(kSessionId) + "\":";
    const std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    EXPECT_EQ(ORVEXFileSetLine(SessionFile().c_str(), key.c_str(), value.c_str(), 2), 1);
    const int section = KaloCgiBeginCriticalSection(KALO_CGI_SESSION_SECTION_KEY, 0);
    EXPECT_GE(section, 0);
    if (section >= 0) KaloCgiEndCriticalSection(section);
    const KALO_AUDIT_ENTRY entry = Entry();
    EXPECT_EQ(KALOAuditWrite(&entry), 0);
    EXPECT_EQ(ORVEXFileSetLine(root_.Path("etc/integration").c_str(), "home_base=", "/home", 2), 1);
    EXPECT_EQ(ORVEXFileSetLine(root_.Path("run/plain/notes").c_str(), "key=", "value", 2), 1);
    umask(old_umask);
  }

  TempRoot root_;
};

TEST_F(GroupRootTest, FilesRootMakesAreTheGroupsToReadInItsSetgidFoldersOnly) {
  FillAsRoot();
  static const struct {
    const char* rel;
    mode_t mode;
    gid_t group;
  } cases[] = {
      {"var/connlog.db", 0640, kWebGroup},
      {"var/audit.log", 0640, kWebGroup},
      {"var/audit.log.lock", 0640, kWebGroup},
      {"run/sessions", 0640, kWebGroup},
      {"run/lock/cgi-1.lock", 0640, kWebGroup},
      // A folder of root's only keeps its files root's only.
      {"etc/integration", 0600, 0},
      {"run/plain/notes", 0600, 0},
  };
  for (const auto& c : cases) {
    struct stat st;
    ASSERT_EQ(lstat(root_.Path(c.rel).c_str(), &st), 0) << c.rel;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.rel;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.rel << ": " << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_uid, 0u) << c.rel;
    EXPECT_EQ(st.st_gid, c.group) << c.rel;
  }
}

TEST_F(GroupRootTest, TheWebGroupListsAndTakesTheSectionButWritesNothing) {
  FillAsRoot();
  const auto before = Snapshot(root_.path());
  const std::string sessions = SessionFile();
  static const struct {
    const char* label;
    bool allowed;
    std::function<int(const std::string& sessions)> act;
  } cases[] = {
      {"list the log", true,
       [](const std::string&) {
         KALO_CURCONN* rows = nullptr;
         const int count = KALOCurConnGet(&rows);
         free(rows);
         return count == 2 ? 0 : -1;
       }},
      {"list the web sessions", true,
       [](const std::string& path) {
         KALO_CURCONN* rows = nullptr;
         const int count = KALOCgiLoginUserCurrentLog(path.c_str(), &rows);
         free(rows);
         return count == 1 ? 0 : -1;
       }},
      {"take the section", true,
       [](const std::string&) {
         const int handle = KaloCgiBeginCriticalSection(KALO_CGI_SESSION_SECTION_KEY, 0);
         return handle >= 0 ? KaloCgiEndCriticalSection(handle) : -1;
       }},
      {"add a row", false,
       [](const std::string&) {
         const KALO_CURCONN row = Row(4800, "mallory");
         return KALOCurConnAdd(&row);
       }},
      {"remove a row", false, [](const std::string&) { return KALOCurConnRemove(4711); }},
      {"rewrite the session file", false,
       [](const std::string& path) { return ORVEXFileSetLine(path.c_str(), "\"forged\":", "{}", 2); }},
      {"write an audit line", false,
       [](const std::string&) {
         const KALO_AUDIT_ENTRY entry = Entry();
         return KALOAuditWrite(&entry);
       }},
      {"take another section", false,
       [](const std::string&) { return KaloCgiBeginCriticalSection(9, 0) >= 0 ? 0 : -1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Nobody in the web server's group, no other group: the web process's rights on this root.
      if (setgroups(0, nullptr) != 0 || setresgid(kWebGroup, kWebGroup, kWebGroup) != 0 ||
          setresuid(kNobody, kNobody, kNobody) != 0) {
        _exit(3);
      }
      _exit(c.act(sessions) >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "the child could not become nobody";
    EXPECT_EQ(WEXITSTATUS(status), c.allowed ? 0 : 1);
  }
  EXPECT_EQ(Snapshot(root_.path()), before);
}

}  // namespace
