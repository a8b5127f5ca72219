// The web login log read from a session file: good lines, bad lines, a missing file and a folder.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kalo/kalo_sys.h"
#include "temp_root.h"

namespace {

// Writes session files below a temporary root, has KALOCgiLoginUserCurrentLog read them, and
// checks the returned count, the records and the error code. A read that finds sessions hands back
// a block that the test releases with one free. Without a session, or on failure, the pointer must
// be null. The time zone is fixed around each test, because login times are expected as local
// time.
class LoginLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In a POSIX zone text the sign counts westwards, so -9 lies nine hours ahead of UTC.
    setenv("TZ", "JST-9", 1);  // a fixed zone without tzdata: UTC+9
    tzset();
  }
  // The zone belongs to the whole process: left set, it would shift the local times of tests that
  // run later.
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  std::string SessionFile(const std::string& content) { return root_.Write("run/sessions", content); }

  TempRoot root_;
};

// One member without outer braces and without a line end, so each test chooses what follows it.
const char kAlice[] =
    "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\":{\"user\":\"alice\",\"client\":\"192.0.2.7\","
    "\"login_time\":1766409600,\"seq\":12,\"agent\":\"Firefox on Linux\"}";
// Leaves out login_time, seq and agent to show what a record holds without them.
const char kBob[] = "\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb-_\":{\"user\":\"bob\",\"client\":\"198.51.100.4\"}";

TEST_F(LoginLogTest, GoodLinesBecomeWebLoginRecordsInOneBlock) {
  // The last line has no line end; a CR before a line end is blank space to JSON.
  std::string path = SessionFile(std::string(kAlice) + "\r\n" + kBob);
  KALO_CURCONN* records = nullptr;
  ASSERT_EQ(KALOCgiLoginUserCurrentLog(path.c_str(), &records), 2);
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(records[0].type, KALO_CONN_HTTP);
  EXPECT_STREQ(records[0].who, "alice");
  EXPECT_STREQ(records[0].from, "192.0.2.7");
  EXPECT_STREQ(records[0].time, "2025/12/22 22:20:00");  // 13:20:00 UTC
  EXPECT_EQ(records[0].pid, 12u);
  EXPECT_STREQ(records[0].descr, "Firefox on Linux");
  // Absent fields read as an empty time, 0 and an empty agent.
  EXPECT_STREQ(records[1].who, "bob");
  EXPECT_STREQ(records[1].time, "");
  EXPECT_EQ(records[1].pid, 0u);
  EXPECT_STREQ(records[1].descr, "");
  // Each text must start behind the two records and before the end of the same allocation, or the
  // single free below would not cover it. The usable size can exceed the requested one, so this
  // upper limit is slightly loose.
  const char* end = reinterpret_cast<const char*>(records) + malloc_usable_size(records);
  for (int i = 0; i < 2; ++i) {
    for (const char* text : {records[i].time, records[i].from, records[i].who, records[i].descr}) {
      EXPECT_GE(text, reinterpret_cast<const char*>(records + 2));
      EXPECT_LT(text, end);
    }
  }
  free(records);
}

TEST_F(LoginLogTest, ManySessionsKeepTheirOrder) {
  std::string content;
  for (int i = 0; i < 40; ++i) {
    // The index goes into both user and seq, so a swapped record or a text pointer into the wrong
    // place shows up.
    content += "\"id" + std::to_string(i) + "\":{\"user\":\"user" + std::to_string(i) +
               "\",\"client\":\"c\",\"seq\":" + std::to_string(i) + "}\n";
  }
  std::string path = SessionFile(content);
  KALO_CURCONN* records = nullptr;
  ASSERT_EQ(KALOCgiLoginUserCurrentLog(path.c_str(), &records), 40);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(records[i].pid, static_cast<unsigned>(i)) << i;
    EXPECT_EQ(records[i].who, "user" + std::to_string(i)) << i;
  }
  free(records);
}

TEST_F(LoginLogTest, MissingOrEmptyFileHoldsNoSession) {
  // Starts as a pointer that is not null, so the check below proves that the call itself cleared
  // it.
  KALO_CURCONN* records = reinterpret_cast<KALO_CURCONN*>(&records);
  EXPECT_EQ(KALOCgiLoginUserCurrentLog(root_.Path("run/none").c_str(), &records), 0);
  EXPECT_EQ(records, nullptr);
  std::string empty = SessionFile("");
  EXPECT_EQ(KALOCgiLoginUserCurrentLog(empty.c_str(), &records), 0);
  EXPECT_EQ(records, nullptr);
}

TEST_F(LoginLogTest, AFolderCannotBeRead) {
  // Unlike a missing file, which counts as zero sessions, a folder at the path is an error.
  std::filesystem::create_directories(root_.Path("run/sessions"));
  KALO_CURCONN* records = nullptr;
  EXPECT_LT(KALOCgiLoginUserCurrentLog(root_.Path("run/sessions").c_str(), &records), 0);
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_IO);
}

TEST_F(LoginLogTest, ALinkAFifoOrAnEndlessFileIsRefused) {
  alarm(120);  // a reader that waits on the FIFO fails the test instead of hanging it
  // Holds a good line, so following the link would yield a record: the refusal must come from the
  // link itself.
  std::string other = root_.Write("other", std::string(kAlice) + "\n");
  static const struct {
    const char* label;
    const char* link_to;  // a symbolic link to this; a FIFO when null, a sparse file when empty
  } cases[] = {
      {"link to a session file", "other"},
      {"link to /dev/zero", "/dev/zero"},
      {"FIFO", nullptr},
      {"sparse file over the bound", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = root_.Path("run/sessions");
    std::filesystem::create_directories(root_.Path("run"));
    // Removes the link and not its target. Without this, mkfifo would find the name taken, and
    // SessionFile could write through the old link.
    std::filesystem::remove(path);
    if (c.link_to == nullptr) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (c.link_to[0] == '\0') {
      SessionFile(std::string(kAlice) + "\n");
      // Grows the file to 67108865 bytes, one past 64 MiB, with a hole that takes up no disk
      // space.
      ASSERT_EQ(truncate(path.c_str(), (64 << 20) + 1), 0);
    } else {
      std::filesystem::create_symlink(c.link_to[0] == '/' ? c.link_to : root_.Path(c.link_to), path);
    }
    KALO_CURCONN* records = nullptr;
    EXPECT_EQ(KALOCgiLoginUserCurrentLog(path.c_str(), &records), -1);
    EXPECT_EQ(records, nullptr);
    EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_INVALID);
  }
  // Cancels the pending alarm, whose signal would otherwise end the process during a later test.
  alarm(0);
}

TEST_F(LoginLogTest, ALineThatIsNoRecordFailsTheRead) {
  static const struct {
    const char* name;
    const char* line;
  } cases[] = {
      {"empty line", ""},
      {"no JSON", "hello"},
      {"two members", "\"a\":{\"user\":\"u\",\"client\":\"c\"},\"b\":{\"user\":\"u\",\"client\":\"c\"}"},
      {"no client", "\"a\":{\"user\":\"u\"}"},
      {"user not a text", "\"a\":{\"user\":1,\"client\":\"c\"}"},
      {"login time as text", "\"a\":{\"user\":\"u\",\"client\":\"c\",\"login_time\":\"1766409600\"}"},
      {"negative seq", "\"a\":{\"user\":\"u\",\"client\":\"c\",\"seq\":-1}"},
      {"seq past 32 bits", "\"a\":{\"user\":\"u\",\"client\":\"c\",\"seq\":4294967296}"},
      {"agent not a text", "\"a\":{\"user\":\"u\",\"client\":\"c\",\"agent\":[]}"},
      {"trailing garbage", "\"a\":{\"user\":\"u\",\"client\":\"c\"}} x {"},
  };
  for (const auto& c : cases) {
    // The bad line stands between two good ones, so a reader that skipped it or stopped there
    // would return 2 or 1 instead of failing. For seq, 4294967296 is the first value that no
    // longer fits 32 bits.
    std::string path = SessionFile(std::string(kAlice) + "\n" + c.line + "\n" + kBob + "\n");
    KALO_CURCONN* records = reinterpret_cast<KALO_CURCONN*>(&records);
    EXPECT_LT(KALOCgiLoginUserCurrentLog(path.c_str(), &records), 0) << c.name;
    EXPECT_EQ(records, nullptr) << c.name;
    EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_INVALID) << c.name;
  }
}

}  // namespace
