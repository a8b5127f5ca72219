// kaloctl list --idle: an IDLE column where a source tells the idle time (a terminal's last input, an
// NFS client's last activity) and "unknown" where it does not, the same figures as "idle_seconds" in
// its JSON, and the plain list without it unchanged.
#include <gtest/gtest.h>
#include <json/json.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "idle_terminal.h"
#include "termination_fixture.h"

namespace {

class KaloctlIdleTest : public termtest::TerminationTest {
 protected:
  kalotest::RunResult Ctl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {kalotest::ProgramPath("kaloctl"), "--root", root_.path(), "--as",
                                     "admin"};
    argv.insert(argv.end(), args.begin(), args.end());
    kalotest::RunOptions options;
    options.env = Env();
    return kalotest::RunProgram(argv, options);
  }
  void Log(const std::string& pid, const std::string& type, const std::string& from, const std::string& descr,
           const std::string& time) const {
    Tool("kalo-connlog", {"add", "--pid", pid, "--type", type, "--user", "bob", "--from", from, "--descr",
                          descr, "--time", time});
  }
};

TEST_F(KaloctlIdleTest, TheIdleColumnShowsWhatTheSourcesTell) {
  const long long now = time(nullptr);
  // Half-way through the minute, so the run's own second cannot change the figure.
  const kalotest::IdleTerminal terminal(330);
  ASSERT_TRUE(terminal.ok());
  const std::string& tty = terminal.tty();
  Log("99", "SSH", "192.0.2.3", tty, "2026/01/02 03:04:07");
  Log("0", "NFS", "192.0.2.10", "NFSv4.2", "2026/01/02 03:04:06");
  Log("4711", "CIFS", "192.0.2.9", "projects", "2026/01/02 03:04:05");
  ASSERT_TRUE(root_.WriteFile(
      "var/conn-details.json",
      R"({"written": 1, "nfs": {"192.0.2.10": {"last_activity": )" + std::to_string(now - 7530) + "}}}"));

  const kalotest::RunResult plain = Ctl({"list"});
  ASSERT_EQ(plain.exit_code, 0) << plain.Describe();
  EXPECT_EQ(plain.out.find("IDLE"), std::string::npos) << plain.out;

  const kalotest::RunResult run = Ctl({"list", "--idle"});
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_EQ(run.out,
            " PID  TIME                 ACCOUNT  CLIENT      SERVICE  IDLE     RESOURCE\n"
            "  99  2026/01/02 03:04:07  bob      192.0.2.3   SSH      5m       " +
                tty +
                "\n"
                "   0  2026/01/02 03:04:06  bob      192.0.2.10  NFS      2h05m    NFSv4.2\n"
                "4711  2026/01/02 03:04:05  bob      192.0.2.9   CIFS     unknown  projects\n"
                "\n"
                "3 connections.\n");

  const kalotest::RunResult json = Ctl({"list", "--idle", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.Describe();
  Json::Value items;
  std::istringstream in(json.out);
  std::string errors;
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &items, &errors)) << json.out;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_NEAR(items[0]["idle_seconds"].asDouble(), 330, 20);
  EXPECT_NEAR(items[1]["idle_seconds"].asDouble(), 7530, 20);
  EXPECT_TRUE(items[2]["idle_seconds"].isNull());
}

}  // namespace
