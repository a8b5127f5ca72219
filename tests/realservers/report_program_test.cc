// Running a status program: its output and exit code, and the bounds that keep a runaway program
// from holding up or flooding the sync. The programs are small scripts the test writes.
#include "report_program.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "fixtures.h"
#include "kalo_test_support.h"
#include "smb_feed.h"

namespace {

using kalosync::ProgramOutput;

// Runs small scripts through RunReportProgram, FindProgram and ReadSmbStatus and checks what each
// one reports. The first test covers a single run, the second the lookup by path or on PATH, and
// the third how the outcome of a run turns into a feed status. The scripts live in the fixture's
// temporary folder, and each table numbers its scripts so that every case has a file of its own.
class ReportProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = dir_.Path(name);
    EXPECT_TRUE(synctest::WriteScript(path, body));
    return path;
  }
  kalotest::TempRoot dir_;
};

TEST_F(ReportProgramTest, OutputExitCodeAndBounds) {
  static const struct {
    const char* label;
    const char* body;
    // The endless "yes" must cross 4096 bytes long before its 10 seconds are over, so that case
    // fails on size and not on time.
    size_t max_bytes;
    // The sleeping scripts would run for 30 seconds, so 300 ms is certain to pass first.
    int timeout_ms;
    ProgramOutput::Status status;
    // -1 stands for no exit code: the program died by a signal, the run failed, or the program was
    // still running after it closed its output.
    int exit_code;
    // A failed run gives no output, not even the part read before the limit. A program that closes
    // its output and runs on counts as done, and its text is kept.
    const char* out;
  } cases[] = {
      {"arguments as given, no shell", "printf '%s|' \"$@\"", 1000, 10000, ProgramOutput::kDone, 0,
       "--json|"},
      {"exit code", "echo partial; exit 3", 1000, 10000, ProgramOutput::kDone, 3, "partial\n"},
      {"stderr is not output", "echo oops >&2; echo ok", 1000, 10000, ProgramOutput::kDone, 0, "ok\n"},
      {"killed by a signal", "kill -9 $$", 1000, 10000, ProgramOutput::kDone, -1, ""},
      {"more than the limit", "exec yes report", 4096, 10000, ProgramOutput::kFailed, -1, ""},
      {"past the deadline", "exec sleep 30", 1000, 300, ProgramOutput::kFailed, -1, ""},
      {"output closed, still running", "echo done; exec sleep 30 >&-", 1000, 300, ProgramOutput::kDone, -1,
       "done\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = Script("program" + std::to_string(++n), c.body);
    const ProgramOutput output = kalosync::RunReportProgram(path, {"--json"}, c.max_bytes, c.timeout_ms);
    EXPECT_EQ(output.status, c.status) << c.label << ": " << output.error;
    EXPECT_EQ(output.exit_code, c.exit_code) << c.label;
    EXPECT_EQ(output.out, c.out) << c.label;
    if (c.status == ProgramOutput::kFailed) {
      EXPECT_FALSE(output.error.empty()) << c.label;
    }
  }
}

TEST_F(ReportProgramTest, ProgramsAreFoundByPathOrOnPath) {
  const std::string path = Script("fake-status", "echo hi");
  EXPECT_EQ(kalosync::FindProgram(path), path);
  EXPECT_EQ(kalosync::FindProgram(dir_.Path("missing")), "");
  EXPECT_EQ(kalosync::FindProgram(""), "");
  ASSERT_TRUE(dir_.WriteFile("not-executable", "echo hi\n", 0644));
  EXPECT_EQ(kalosync::FindProgram(dir_.Path("not-executable")), "");
  const char* old_path = getenv("PATH");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old_path != nullptr ? old_path : "";
  // The missing first folder shows that the search goes on to the next entry.
  setenv("PATH", ("/nonexistent:" + dir_.path()).c_str(), 1);
  EXPECT_EQ(kalosync::FindProgram("fake-status"), path);
  EXPECT_EQ(kalosync::FindProgram("not-executable"), "");
  // Empty and relative entries are never searched, even from the program's own folder.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  // Splits into an empty entry, "." and "./", which would all mean the folder just entered, where
  // fake-status does exist.
  setenv("PATH", ":.:./", 1);
  EXPECT_EQ(kalosync::FindProgram("fake-status"), "");
  // The working folder and PATH belong to the whole process, so both are put back for what runs
  // next.
  ASSERT_EQ(chdir(cwd), 0);
  setenv("PATH", saved.c_str(), 1);
  const ProgramOutput missing = kalosync::RunReportProgram(dir_.Path("missing"), {}, 100, 1000);
  EXPECT_EQ(missing.status, ProgramOutput::kNotFound);
}

TEST_F(ReportProgramTest, TheSmbFeederTellsAbsentFromMalformed) {
  static const struct {
    const char* label;
    const char* body;  // null: no program
    // kAbsent is only for a program that does not exist. The idle and the failing case print the
    // same valid JSON, so the exit code alone turns kRead into kMalformed.
    kalosync::FeedStatus status;
    size_t rows;
  } cases[] = {
      {"no smbstatus: Samba not installed", nullptr, kalosync::FeedStatus::kAbsent, 0},
      {"idle server", "echo '{\"sessions\": {}, \"tcons\": {}}'", kalosync::FeedStatus::kRead, 0},
      {"a failing smbstatus", "echo '{\"sessions\": {}, \"tcons\": {}}'; exit 1",
       kalosync::FeedStatus::kMalformed, 0},
      {"an old smbstatus without --json", "echo 'Samba version 4.9'; echo 'PID Username'",
       kalosync::FeedStatus::kMalformed, 0},
      {"a huge report", "exec yes '{'", kalosync::FeedStatus::kMalformed, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = dir_.Path("smbstatus" + std::to_string(++n));
    // Without a body nothing is written, and the path names no file.
    if (c.body != nullptr) {
      ASSERT_TRUE(synctest::WriteScript(path, c.body)) << c.label;
    }
    const kalosync::FeedResult result = kalosync::ReadSmbStatus(path);
    EXPECT_EQ(result.status, c.status) << c.label << ": " << result.error;
    EXPECT_EQ(result.rows.size(), c.rows) << c.label;
  }
}

}  // namespace
