// Finding the serving process of a login: in a table a test fills, and on the machine's own /proc with
// processes the test starts under chosen names.
#include "process_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fixtures.h"
#include "kalo/kalo_sys.h"
#include "kalo_test_support.h"

namespace {

TEST(ProcessTableTest, TheNearestSshdOrTelnetdServesElseTheNearestLogin) {
  synctest::FakeProcessTable table;
  table.Add(10, "sshd", 1);
  table.Add(11, "bash", 10);
  table.Add(12, "sshd", 11);  // an sshd started inside a session serves what runs under it
  table.Add(13, "sh", 12);
  table.Add(20, "in.telnetd", 1);
  table.Add(21, "telnetd-helper", 20);
  table.Add(30, "loop-a", 31);
  table.Add(31, "loop-b", 30);
  table.Add(40, "orphan", 41);  // its parent is gone
  table.Add(50, "sshd", 0);
  table.Add(60, "login", 1);
  table.Add(61, "bash", 60);
  table.Add(70, "tmux: server", 1);  // a multiplexer's server is a daemon: its panes reach no login
  table.Add(71, "bash", 70);
  table.Add(80, "xterm", 60);
  table.Add(81, "bash", 80);
  table.Add(90, "sshd", 1);
  table.Add(91, "login", 90);  // a login under sshd is an SSH session
  table.Add(92, "bash", 91);
  static const struct {
    const char* label;
    pid_t pid;
    bool found;
    pid_t serving;
    int type;
  } cases[] = {
      {"an sshd itself", 10, true, 10, KALO_CONN_SSH},
      {"child of sshd", 11, true, 10, KALO_CONN_SSH},
      {"nearest of two", 13, true, 12, KALO_CONN_SSH},
      {"telnetd's helper is itself a telnetd", 21, true, 21, KALO_CONN_TELNET},
      {"a parent loop reaches no login", 30, false, 0, 0},
      {"parent gone before any login", 40, false, 0, 0},
      {"sshd without a parent", 50, true, 50, KALO_CONN_SSH},
      {"console login", 60, true, 60, KALO_CONN_LOGIN},
      {"shell of a console login", 61, true, 60, KALO_CONN_LOGIN},
      {"multiplexer's server", 70, false, 0, 0},
      {"multiplexer pane", 71, false, 0, 0},
      {"terminal emulator under a console login", 81, true, 60, KALO_CONN_LOGIN},
      {"login under sshd", 92, true, 90, KALO_CONN_SSH},
      {"no such process", 99, false, 0, 0},
  };
  for (const auto& c : cases) {
    kalosync::ServingProcess serving;
    ASSERT_EQ(kalosync::FindServingProcess(table, c.pid, &serving), c.found) << c.label;
    if (!c.found) continue;
    EXPECT_EQ(serving.pid, c.serving) << c.label;
    EXPECT_EQ(serving.type, c.type) << c.label;
  }
}

TEST(ProcessTableTest, ProcNamesAndParentsAreRead) {
  const kalosync::ProcFsProcessTable table;
  std::string name;
  pid_t parent = 0;
  ASSERT_TRUE(table.Lookup(getpid(), &name, &parent));
  EXPECT_EQ(parent, getppid());
  EXPECT_FALSE(table.Lookup(0, &name, &parent));
  EXPECT_FALSE(table.Lookup(-1, &name, &parent));

  // A name with spaces and parentheses, as any program may give itself.
  static const char* const names[] = {"sshd", "a) b (sshd", "x) 1 2 (y"};
  for (const char* wanted : names) {
    kalotest::FakeServerOptions options;
    options.name = wanted;
    options.lifetime = 60;
    std::string error;
    std::unique_ptr<kalotest::FakeServer> server = kalotest::FakeServer::Start(options, &error);
    ASSERT_NE(server, nullptr) << wanted << ": " << error;
    ASSERT_TRUE(table.Lookup(server->pid(), &name, &parent)) << wanted;
    EXPECT_EQ(name, wanted);
    EXPECT_EQ(parent, getpid()) << wanted;
    kalosync::ServingProcess serving;
    // Other names serve only where the test itself runs under a login service.
    if (std::string(wanted).find("sshd") != std::string::npos) {
      ASSERT_TRUE(kalosync::FindServingProcess(table, server->pid(), &serving)) << wanted;
      EXPECT_EQ(serving.pid, server->pid()) << wanted;
      EXPECT_EQ(serving.type, KALO_CONN_SSH) << wanted;
    }
  }
}

}  // namespace
