// What the feeder keeps of Samba's report beyond the rows: each smbd's sessions and the files it holds
// open with their modes and byte-range locks, in the form smbstatus --json writes them; parts of
// another shape give no detail and never fail the rows.
#include "smb_details.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "fixtures.h"
#include "smbstatus_report.h"

namespace {

// Builds smbstatus reports as text, runs them through ParseSmbStatusReport and checks the details
// it files under each smbd's pid. ServerId, Open and OpenFile produce nested pieces of JSON, and
// ReportWith puts them into the fixtures' report, which has one session each for alice (pid 15507)
// and bob (pid 16001). The tests then change single pieces and expect only the affected detail to
// vanish, while the status stays kRead and the rows remain. Lookups on the const result give null
// for a missing member, so an absent list counts as size 0.
constexpr char kConnectedAt[] = "2026-12-22T16:05:48+00:00";

// The pid is a JSON string here, not a number, and it is what ties an open or a lock to its smbd.
std::string ServerId(const std::string& pid) {
  return "{\"pid\": \"" + pid + "\", \"task_id\": \"0\", \"vnn\": \"4294967295\", \"unique_id\": \"1\"}";
}

// An open of path by pid in the form of Samba 4.17's "open_files".
std::string Open(const std::string& pid, const std::string& id) {
  // The pid appears twice, in the entry's key and in server_id. The key "15507/7" does not contain
  // the text "pid", so the edits in a later test change server_id and leave the key alone.
  return "\"" + pid + "/" + id + "\": {\"server_id\": " + ServerId(pid) +
         ", \"uid\": 1001, \"share_file_id\": " + id +
         ", \"sharemode\": {\"hex\": \"0x00000001\", \"NONE\": false, \"READ\": true, \"WRITE\": false, "
         "\"DELETE\": false, \"text\": \"R\"}"
         ", \"access_mask\": {\"hex\": \"0x00120089\", \"READ_DATA\": true, \"text\": \"R\"}"
         ", \"caching\": {\"READ\": true, \"WRITE\": false, \"HANDLE\": true, \"hex\": \"0x00000005\", "
         "\"text\": \"RH\"}"
         ", \"oplock\": {\"EXCLUSIVE\": false, \"BATCH\": false, \"LEVEL_II\": false, \"LEASE\": true, "
         "\"text\": \"LEASE\"}"
         ", \"lease\": {\"lease_key\": \"abc\", \"hex\": \"0x00000005\", \"READ\": true, \"text\": \"RH\"}"
         ", \"opened_at\": \"2026-12-22T16:06:00.5+00:00\"}";
}

// The path must start with "/srv/projects/": these are the 14 characters that substr drops, so
// "/srv/projects/plan.odt" gives the filename "plan.odt". A path shorter than that makes substr
// throw.
std::string OpenFile(const std::string& path, const std::string& opens) {
  return "\"" + path + "\": {\"service_path\": \"/srv/projects\", \"filename\": \"" + path.substr(14) +
         "\", \"fileid\": {\"devid\": 2049, \"inode\": 1234, \"extid\": 0}, \"num_pending_deletes\": 0, "
         "\"opens\": {" +
         opens + "}}";
}

// The report of the fixtures with open_files and byte_range_locks put in.
std::string ReportWith(const std::string& open_files, const std::string& locks) {
  std::string report =
      synctest::SmbStatusReport({{"1", "15507", "alice", "192.0.2.7", "projects", kConnectedAt},
                                 {"2", "16001", "bob", "192.0.2.9", "projects", kConnectedAt}});
  // The fixtures' report must contain exactly this text, spacing included, since replace throws
  // when find has no match.
  const std::string empty = "\"open_files\": {}";
  report.replace(report.find(empty), empty.size(),
                 "\"open_files\": {" + open_files + "}, \"byte_range_locks\": {" + locks + "}");
  return report;
}

TEST(SmbDetailsTest, EachSmbdHasItsSessionsAndItsOpenFilesWithTheirLocks) {
  // Both smbds hold plan.odt open and each has a lock on it, while notes.txt is open only in
  // bob's. This shows that opens and locks of one file are divided by pid.
  const std::string report = ReportWith(
      OpenFile("/srv/projects/plan.odt", Open("15507", "7") + ", " + Open("16001", "9")) + ", " +
          OpenFile("/srv/projects/notes.txt", Open("16001", "11")),
      "\"/srv/projects/plan.odt\": {\"fileid\": {}, \"file_name\": \"plan.odt\", \"share_path\": "
      "\"/srv/projects\", \"locks\": [{\"server_id\": " +
          ServerId("15507") +
          ", \"type\": \"W\", \"flavour\": \"Windows\", \"start\": 100, \"size\": 20}, {\"server_id\": " +
          ServerId("16001") + ", \"type\": \"R\", \"flavour\": \"Posix\", \"start\": 0, \"size\": 1}]}");
  const kalosync::FeedResult result = kalosync::ParseSmbStatusReport(report);
  ASSERT_EQ(result.status, kalosync::FeedStatus::kRead) << result.error;
  ASSERT_EQ(result.rows.size(), 2u);
  const Json::Value& alice = result.details["15507"];
  ASSERT_EQ(alice["sessions"].size(), 1u) << result.details;
  EXPECT_EQ(alice["sessions"][0]["user"].asString(), "alice");
  EXPECT_EQ(alice["sessions"][0]["dialect"].asString(), "SMB3_11");
  EXPECT_EQ(alice["sessions"][0]["signing"]["cipher"].asString(), "AES-128-GMAC");
  EXPECT_EQ(alice["sessions"][0]["signing"]["degree"].asString(), "partial");
  EXPECT_EQ(alice["sessions"][0]["encryption"]["degree"].asString(), "none");
  ASSERT_EQ(alice["files"].size(), 1u) << alice;
  const Json::Value& plan = alice["files"][0];
  EXPECT_EQ(plan["path"].asString(), "/srv/projects/plan.odt");
  EXPECT_EQ(plan["share_path"].asString(), "/srv/projects");
  EXPECT_EQ(plan["name"].asString(), "plan.odt");
  // 16:06:00.5 UTC on 22 December 2026 in whole seconds since 1970; the half second is dropped.
  EXPECT_EQ(plan["opened_at"].asInt64(), 1797955560);
  // The access, share mode, oplock and lease details are the "text" members of their objects, not
  // the hex values or the flags.
  EXPECT_EQ(plan["access"].asString(), "R");
  EXPECT_EQ(plan["sharemode"].asString(), "R");
  EXPECT_EQ(plan["oplock"].asString(), "LEASE");
  EXPECT_EQ(plan["lease"].asString(), "RH");
  ASSERT_EQ(plan["locks"].size(), 1u) << "only the locks of this smbd: " << plan;
  EXPECT_EQ(plan["locks"][0]["type"].asString(), "W");
  EXPECT_EQ(plan["locks"][0]["start"].asUInt64(), 100u);
  EXPECT_EQ(plan["locks"][0]["size"].asUInt64(), 20u);
  const Json::Value& bob = result.details["16001"];
  ASSERT_EQ(bob["files"].size(), 2u) << bob;
  // Bob's single lock is on plan.odt and notes.txt has none. Adding the two counts avoids relying
  // on the order of the files.
  EXPECT_EQ(bob["files"][0]["locks"].size() + bob["files"][1]["locks"].size(), 1u) << bob;
}

TEST(SmbDetailsTest, PartsOfAnotherShapeGiveNoDetailButKeepTheRows) {
  const std::string good = Open("15507", "7");
  static const struct {
    const char* label;
    // The text to replace must match what Open and OpenFile write, character for character.
    const char* from;
    // Each replacement leaves valid JSON, so the case tests a wrong shape and not a parse error.
    // For "opens a text", the old object lives on under the name "other".
    const char* to;
  } edits[] = {
      {"no server of the open",
       "\"server_id\": {\"pid\": \"15507\", \"task_id\": \"0\", \"vnn\": "
       "\"4294967295\", \"unique_id\": \"1\"}, \"uid\"",
       "\"uid\""},
      {"pid not a number", "\"pid\": \"15507\"", "\"pid\": \"15x07\""},
      {"pid with a leading zero", "\"pid\": \"15507\"", "\"pid\": \"015507\""},
      {"opens a text", "\"opens\": {", "\"opens\": \"none\", \"other\": {"},
  };
  for (const auto& e : edits) {
    std::string report = ReportWith(OpenFile("/srv/projects/plan.odt", good), "");
    // The search starts at open_files because the sessions and connections before it carry server
    // ids too. An edit there would damage the rows, which this test expects to survive.
    const size_t at = report.find(e.from, report.find("\"open_files\""));
    ASSERT_NE(at, std::string::npos) << e.label;
    report.replace(at, strlen(e.from), e.to);
    const kalosync::FeedResult result = kalosync::ParseSmbStatusReport(report);
    ASSERT_EQ(result.status, kalosync::FeedStatus::kRead) << e.label << ": " << result.error;
    EXPECT_EQ(result.rows.size(), 2u) << e.label;
    // In the first case the entry's key still begins with 15507, and the open is dropped all the
    // same: the key does not stand in for a missing server_id.
    EXPECT_EQ(result.details["15507"]["files"].size(), 0u) << e.label << ": " << result.details;
    EXPECT_EQ(result.details["15507"]["sessions"].size(), 1u) << e.label;
  }
  // A lock of another shape is left out; the file is kept.
  const kalosync::FeedResult lock = kalosync::ParseSmbStatusReport(
      ReportWith(OpenFile("/srv/projects/plan.odt", good),
                 "\"/srv/projects/plan.odt\": {\"locks\": [{\"server_id\": " + ServerId("15507") +
                     ", \"type\": \"W\", \"start\": -1, \"size\": 20}]}"));
  // The lock belongs to the right smbd and its type and size are fine, so the start of -1 is what
  // rules it out; offsets are read as unsigned numbers.
  ASSERT_EQ(lock.status, kalosync::FeedStatus::kRead) << lock.error;
  ASSERT_EQ(lock.details["15507"]["files"].size(), 1u);
  EXPECT_EQ(lock.details["15507"]["files"][0]["locks"].size(), 0u);
}

TEST(SmbDetailsTest, AProcessKeepsABoundedNumberOfFiles) {
  std::string files;
  // Three over the limit, so the list must be cut, whatever value the constant has.
  const unsigned count = kalosync::kMaxSmbFilesPerProcess + 3;
  for (unsigned i = 0; i < count; ++i) {
    // Every file has its own path and open id, f0 with id 1, f1 with id 2 and so on. A repeated
    // key would replace the earlier entry and lower the count.
    files += std::string(i == 0 ? "" : ", ") +
             OpenFile("/srv/projects/f" + std::to_string(i), Open("15507", std::to_string(i + 1)));
  }
  const kalosync::FeedResult result = kalosync::ParseSmbStatusReport(ReportWith(files, ""));
  ASSERT_EQ(result.status, kalosync::FeedStatus::kRead) << result.error;
  EXPECT_EQ(result.details["15507"]["files"].size(), kalosync::kMaxSmbFilesPerProcess);
  // The flag tells a reader of the details that the list is incomplete, which its length alone
  // would not show.
  EXPECT_TRUE(result.details["15507"]["files_cut"].asBool());
}

TEST(SmbDetailsTest, HostileTextsAreKeptAsDataAndTextsWithANulAreLeftOut) {
  const kalosync::FeedResult result = kalosync::ParseSmbStatusReport(
      ReportWith(OpenFile("/srv/projects/<img src=x onerror=alert(1)>", Open("15507", "7")), ""));
  ASSERT_EQ(result.status, kalosync::FeedStatus::kRead) << result.error;
  ASSERT_EQ(result.details["15507"]["files"].size(), 1u);
  // The markup comes back unchanged, so whoever displays the name has to escape it.
  EXPECT_EQ(result.details["15507"]["files"][0]["name"].asString(), "<img src=x onerror=alert(1)>");
  std::string report = ReportWith(OpenFile("/srv/projects/plan.odt", Open("15507", "7")), "");
  report.replace(report.find("\"filename\": \"plan.odt\""), strlen("\"filename\": \"plan.odt\""),
                 "\"filename\": \"pl\\u0000an\"");
  const kalosync::FeedResult nul = kalosync::ParseSmbStatusReport(report);
  ASSERT_EQ(nul.status, kalosync::FeedStatus::kRead) << nul.error;
  // Only the name is lost; the open file itself stays in the list.
  ASSERT_EQ(nul.details["15507"]["files"].size(), 1u);
  EXPECT_EQ(nul.details["15507"]["files"][0]["name"].asString(), "");
}

}  // namespace
