// The shared fixture of the tests that run kalo-connlog sync and watch: a temporary root, fixture
// sources under it that the settings point at (a login-records file, a stand-in smbstatus that prints
// a report file, NFS client folders, Samba's tables for the watcher), the system log captured, and
// fake sshd processes the test starts for logins to belong to. stub_env_ tells the stand-in smbstatus
// how to behave.
#pragma once

#include <gtest/gtest.h>
#include <utmp.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "kalo_test_support.h"

namespace synctest {

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    ASSERT_TRUE(root_.MakeFolder("sources/clients"));
    ASSERT_TRUE(root_.MakeFolder("sources/samba"));
    log_ = std::make_unique<kalotest::SyslogCapture>(root_.path());
    smbstatus_ = kalotest::BuildDir() + "/tests/bin/kalo-report-stub";
    stub_env_ = {{"KALO_STUB_OUTPUT", root_.Path("sources/report.json")}};
    WriteReport(SmbStatusReport({}));
    WriteUtmp({});
    // No bus there, so no ganesha: the machine's own bus is left out of these tests.
    ganesha_bus_ = "unix:path=" + root_.Path("sources/no-bus");
  }

  std::vector<kalotest::EnvChange> Env() const {
    std::vector<kalotest::EnvChange> env = log_->Env();
    env.push_back({"KALO_ROOT", root_.path()});
    env.push_back({"KALO_UTMP", root_.Path("sources/utmp")});
    env.push_back({"KALO_SMBSTATUS", smbstatus_});
    env.push_back({"KALO_NFSD_CLIENTS", root_.Path("sources/clients")});
    env.push_back({"KALO_SAMBA_LOCK_DIR", root_.Path("sources/samba")});
    env.push_back({"KALO_GANESHA_BUS", ganesha_bus_});
    env.insert(env.end(), stub_env_.begin(), stub_env_.end());
    return env;
  }

  kalotest::RunResult Tool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {kalotest::ProgramPath("kalo-connlog"), "--root", root_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    kalotest::RunOptions options;
    options.env = Env();
    options.timeout_seconds = 60;
    return kalotest::RunProgram(argv, options);
  }

  void WriteUtmp(const std::vector<struct utmp>& records) const {
    ASSERT_TRUE(root_.WriteFile("sources/utmp", UtmpBytes(records)));
  }
  void WriteReport(const std::string& report) const {
    ASSERT_TRUE(root_.WriteFile("sources/report.json", report));
  }
  void AddNfsClient(const std::string& id, const std::string& address) const {
    ASSERT_TRUE(root_.MakeFolder("sources/clients/" + id));
    ASSERT_TRUE(root_.WriteFile(
        "sources/clients/" + id + "/info",
        "clientid: 0x1\naddress: \"" + address + ":870\"\nstatus: confirmed\nminor version: 2\n"));
  }

  // A process named sshd that a login record can name.
  std::unique_ptr<kalotest::FakeServer> StartSshd() const {
    kalotest::FakeServerOptions options;
    options.name = "sshd";
    options.lifetime = 120;
    std::string error;
    std::unique_ptr<kalotest::FakeServer> server = kalotest::FakeServer::Start(options, &error);
    EXPECT_NE(server, nullptr) << error;
    return server;
  }

  std::vector<LogRow> Rows() const { return ReadLogRows(root_.path()); }

  kalotest::TempRoot root_;
  std::unique_ptr<kalotest::SyslogCapture> log_;
  std::string smbstatus_;  // KALO_SMBSTATUS of the sync
  std::vector<kalotest::EnvChange> stub_env_;
  std::string ganesha_bus_;  // KALO_GANESHA_BUS of the sync
};

}  // namespace synctest
