// The module in a web process that leaves its privileged steps to the root service: what it sends for
// the processes and web sessions it ends, how it applies the service's answer, what a failure of the
// service does, and that the methods answer as they do when the module ends the connections itself.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fake_process.h"
#include "fake_syslib.h"
#include "json_text.h"
#include "methods/handlers.h"
#include "recording_host.h"
#include "session_line.h"
#include "temp_root.h"
#include "termination/process_termination.h"
#include "termination/web_session_store.h"

namespace {

using kalotest::ParseJson;

class RootServiceTerminationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    Fresh(true);
  }
  // Fresh fakes and request: one live CIFS connection of bob served by smbd, one web session of his.
  void Fresh(bool through_service) {
    fake::Reset();
    fake::ResetProcesses();
    fake::Sys().root_service_in_use = through_service;
    request_ = kalotest::RecordingRequest();
    response_ = kalotest::RecordingResponse();
    request_.context().session_file = root_.Path("sessions");
    std::ofstream(request_.context().session_file)
        << kalotest::SessionLine("s1", "bob", "192.0.2.7", kalotest::kSessionLoginTime, 3, "curl");
    fake::Sys().cur_conn = {{4711, "2026/12/22 09:15:02", "192.0.2.9", "bob", "projects", KALO_CONN_CIFS}};
    fake::Sys().lines["/proc/4711/status"] = "Name:\tsmbd";
    fake::Processes().processes[4711];
  }
  void TearDown() override {
    EXPECT_EQ(fake::OpenPidfds(), 0);
    EXPECT_EQ(fake::Sys().open_sections, 0);
  }
  void Kick() {
    request_.params()["service_conn"] =
        ParseJson(R"([{"pid":4711,"who":"bob","from":"192.0.2.9","type":"CIFS"}])");
    request_.params()["http_conn"] = ParseJson(R"([{"who":"bob","from":"192.0.2.7"}])");
    CurrentConnectionKickConnection(&request_, &response_);
  }

  kalotest::TempRoot root_;
  kalotest::RecordingRequest request_;
  kalotest::RecordingResponse response_;
};

Session Row(unsigned pid, const std::string& type, const std::string& who) {
  Session row;
  row.setValue(1, type, who, "192.0.2.9");
  row.pid = pid;
  row.time = "2026/12/22 09:15:02";
  row.descr = "projects";
  return row;
}

TEST_F(RootServiceTerminationTest, AKickSendsTheRowsWithAPidAndClearsThoseTheServiceReportsGone) {
  SessionList list = {Row(4100, "CIFS", "bob"), Row(0, "SSH", "bob"), Row(4200, "SFTP", "ann"),
                      Row(4300, "NFS", "cy")};
  fake::Sys().end_processes_gone = {4100, 4300};
  fake::Sys().end_processes_result = 1;
  KickSDKSessions(list);

  ASSERT_EQ(fake::Sys().end_processes_calls.size(), 1u);
  const std::vector<fake::Record>& sent = fake::Sys().end_processes_calls[0];
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].pid, 4100u);
  EXPECT_EQ(sent[0].type, KALO_CONN_CIFS);
  EXPECT_EQ(sent[0].who, "bob");
  EXPECT_EQ(sent[0].from, "192.0.2.9");
  EXPECT_EQ(sent[0].time, "2026/12/22 09:15:02");
  EXPECT_EQ(sent[0].descr, "projects");
  EXPECT_EQ(sent[1].type, KALO_CONN_SFTP);
  EXPECT_EQ(sent[2].type, KALO_CONN_NFS);

  std::vector<unsigned> pids;
  for (const Session& row : list) pids.push_back(row.pid);
  EXPECT_EQ(pids, (std::vector<unsigned>{0, 0, 4200, 0}));
  EXPECT_EQ(fake::Sys().audit_ended, 1);
  // The module itself neither signals nor waits.
  EXPECT_TRUE(fake::Processes().signals.empty());
  EXPECT_TRUE(fake::Processes().pidfd_opens.empty());
  EXPECT_EQ(fake::Processes().sleeps, 0);
}

TEST_F(RootServiceTerminationTest, AFailureOfTheServiceEndsNothingAndIsLogged) {
  SessionList list = {Row(4100, "CIFS", "bob")};
  fake::Sys().end_processes_gone = {4100};
  fake::Sys().end_processes_result = -1;
  KickSDKSessions(list);
  EXPECT_EQ(list.front().pid, 4100u);
  EXPECT_EQ(fake::Sys().audit_ended, 0);
  EXPECT_TRUE(fake::Logged("The root service did not end the processes"));

  HttpKickSessionList kicks(1);
  kicks.front().session_ids = {"s1", "s2"};
  fake::Sys().end_web_sessions_result = -1;
  EXPECT_FALSE(KickHttpSessions(&request_, kicks));
  EXPECT_TRUE(fake::Logged("Fail to write file " + request_.context().session_file));
  EXPECT_EQ(fake::Sys().audit_ended, 0);
}

TEST_F(RootServiceTerminationTest, WebSessionsAreRemovedByTheServiceAndEachRemovedLineCounted) {
  HttpKickSessionList kicks(2);
  kicks.front().session_ids = {"s1", "s2"};
  kicks.back().session_ids = {"s3"};
  fake::Sys().end_web_sessions_result = 2;
  EXPECT_TRUE(KickHttpSessions(&request_, kicks));
  ASSERT_EQ(fake::Sys().end_web_sessions_calls.size(), 1u);
  EXPECT_EQ(fake::Sys().end_web_sessions_calls[0], (std::vector<std::string>{"s1", "s2", "s3"}));
  EXPECT_EQ(fake::Sys().audit_ended, 2);
  EXPECT_TRUE(fake::Sys().set_line_calls.empty());
  EXPECT_EQ(fake::Sys().begin_calls, 0);

  // Nothing to remove asks nothing.
  HttpKickSessionList none(1);
  EXPECT_TRUE(KickHttpSessions(&request_, none));
  EXPECT_EQ(fake::Sys().end_web_sessions_calls.size(), 1u);
}

TEST_F(RootServiceTerminationTest, KickConnectionAnswersAsWhenTheModuleEndsTheConnectionsItself) {
  // In-process: smbd ends on SIGTERM, the session line is removed by the library.
  Fresh(false);
  Kick();
  const std::vector<kalotest::RecordingResponse::Answer> own = response_.answers;
  const int own_ended = fake::Sys().audit_ended;
  ASSERT_EQ(own_ended, 2);

  Fresh(true);
  fake::Sys().end_processes_gone = {4711};
  fake::Sys().end_processes_result = 1;
  fake::Sys().end_web_sessions_result = 1;
  Kick();
  ASSERT_EQ(response_.answers.size(), own.size());
  for (size_t i = 0; i < own.size(); ++i) {
    EXPECT_EQ(response_.answers[i].success, own[i].success);
    EXPECT_EQ(response_.answers[i].code, own[i].code);
    EXPECT_EQ(response_.answers[i].data, own[i].data);
  }
  EXPECT_EQ(fake::Sys().audit_ended, own_ended);
  ASSERT_EQ(fake::Sys().end_processes_calls.size(), 1u);
  EXPECT_EQ(fake::Sys().end_processes_calls[0].size(), 1u);
  EXPECT_EQ(fake::Sys().end_web_sessions_calls, (std::vector<std::vector<std::string>>{{"s1"}}));
  EXPECT_TRUE(fake::Processes().signals.empty());
}

// The history of a kick and a disable: the module records what it ended itself, with the log's start
// and resource and the caller; through the service it only says why, and the service records.
TEST_F(RootServiceTerminationTest, KicksAndDisablesGoToTheHistoryWithTheirAdministrator) {
  static const struct {
    const char* label;
    bool disable;
    int how;
  } cases[] = {{"kick", false, KALO_HISTORY_KICKED}, {"disable", true, KALO_HISTORY_DISABLED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fresh(false);
    fake::Sys().users["bob"] = fake::User{};
    // The line the library finds for the session's key.
    fake::Sys().lines[request_.context().session_file] =
        kalotest::SessionLine("s1", "bob", "192.0.2.7", kalotest::kSessionLoginTime, 3, "curl");
    if (c.disable) {
      request_.params()["users"] = ParseJson(R"(["bob"])");
      CurrentConnectionDisableUser(&request_, &response_);
    } else {
      Kick();
    }
    ASSERT_EQ(fake::Sys().history_ends.size(), 1u);
    const fake::SysTable::HistoryEnd& end = fake::Sys().history_ends[0];
    EXPECT_EQ(end.record.pid, 4711u);
    EXPECT_EQ(end.record.time, "2026/12/22 09:15:02");
    EXPECT_EQ(end.record.descr, "projects");
    EXPECT_EQ(end.record.type, KALO_CONN_CIFS);
    EXPECT_EQ(end.how, c.how);
    EXPECT_EQ(end.by, "admin");
    // bob's web session, from its line as the session file held it.
    ASSERT_EQ(fake::Sys().history_web_ends.size(), 1u);
    EXPECT_EQ(fake::Sys().history_web_ends[0].line.rfind("\"s1\":", 0), 0u)
        << fake::Sys().history_web_ends[0].line;
    EXPECT_EQ(fake::Sys().history_web_ends[0].how, c.how);
    EXPECT_EQ(fake::Sys().history_web_ends[0].by, "admin");

    Fresh(true);
    fake::Sys().users["bob"] = fake::User{};
    fake::Sys().end_processes_gone = {4711};
    fake::Sys().end_processes_result = 1;
    if (c.disable) {
      request_.params()["users"] = ParseJson(R"(["bob"])");
      CurrentConnectionDisableUser(&request_, &response_);
    } else {
      Kick();
    }
    EXPECT_EQ(fake::Sys().end_processes_how, std::vector<int>{c.how});
    EXPECT_EQ(fake::Sys().end_web_sessions_how, std::vector<int>{c.how});
    EXPECT_TRUE(fake::Sys().history_ends.empty());
    EXPECT_TRUE(fake::Sys().history_web_ends.empty());
  }
}

}  // namespace
