// The test double of the system library answers as the real library does on the calls the module's
// tests lean on, and records what it was asked: a double that drifted would let those tests pass on a
// module that fails against the real library.
#include "fake_syslib.h"

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <stdlib.h>

#include <string>

namespace {

// Each test arranges the shared state behind fake::Sys(), calls a library function as the module
// would, and compares both the answer and what the fake recorded. That state is global, so SetUp
// resets it before every test and a test only sets the fields it depends on. TearDown then expects
// the counts of live user and JSON records to be back at zero, which makes releasing a record part
// of each test that obtains one.
class FakeSyslibTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override {
    EXPECT_EQ(fake::Sys().users_alive, 0);
    EXPECT_EQ(fake::Sys().records_alive, 0);
  }
};

// The result is the length in bytes without the NUL, not the number of letters: "jérôme" has six
// letters but gives 8, because é and ô take two bytes each.
TEST_F(FakeSyslibTest, UpperCasesAsciiAndLatinOneAndFailsWhereTold) {
  static const struct {
    const char* label;
    const char* text;
    int size;
    int result;
    const char* upper;
  } cases[] = {
      {"ascii", "bob-7@Corp", 64, 10, "BOB-7@CORP"},
      {"latin-1 letters", "j\xC3\xA9r\xC3\xB4me", 64, 8, "J\xC3\x89R\xC3\x94ME"},
      {"the division sign stays", "\xC3\xB7", 64, 2, "\xC3\xB7"},
      {"empty", "", 64, 0, ""},
      {"no room for the NUL", "abc", 3, -1, nullptr},
      {"told to fail", "bad", 64, -1, nullptr},
  };
  // Only the exact text "bad" is refused, so the other cases still go through the real conversion.
  fake::Sys().upper_fails = {"bad"};
  for (const auto& c : cases) {
    // The buffer is filled anew for each case, so the empty text passes only if the call really
    // writes a NUL over "untouched".
    char buffer[64] = "untouched";
    // The size counts the NUL: "abc" needs 4 bytes, so a size of 3 must give -1.
    EXPECT_EQ(ORVEXUnicodeUTF8StrUpper(c.text, buffer, c.size), c.result) << c.label;
    if (c.upper != nullptr) {
      EXPECT_STREQ(buffer, c.upper) << c.label;
    }
  }
  // Failed calls count too: six cases, six calls.
  EXPECT_EQ(fake::Sys().upper_calls, 6);
}

TEST_F(FakeSyslibTest, UserRecordsComeFromTheTableAndAFailureSetsTheError) {
  // The first flag of an entry is is_admin and the second is disabled, as the checks on alice and
  // bob show.
  fake::Sys().users = {{"alice", {true, false}}, {"bob", {false, true}}};
  fake::Sys().user_get_fails = {"broken"};
  KALO_USER* record = nullptr;
  ASSERT_EQ(KALOUserGet("alice", &record), 0);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->name, "alice");
  EXPECT_EQ(record->is_admin, 1);
  EXPECT_EQ(record->disabled, 0);
  KALOUserFree(record);
  ASSERT_EQ(KALOUserGet("bob", &record), 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->disabled, 1);
  KALOUserFree(record);
  // A non-null junk value that is never dereferenced: the null check below passes only if the call
  // itself clears the pointer.
  record = reinterpret_cast<KALO_USER*>(&record);
  // An unknown user is no failure: the result is 0 with a null record, so a caller has to test
  // both.
  EXPECT_EQ(KALOUserGet("nobody", &record), 0);
  EXPECT_EQ(record, nullptr);
  EXPECT_LT(KALOUserGet("broken", &record), 0);
  EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_DB);
  EXPECT_EQ(fake::Sys().user_get_calls, (std::vector<std::string>{"alice", "bob", "nobody", "broken"}));
}

TEST_F(FakeSyslibTest, ARefusedUserSetChangesNothingAndSetsItsError) {
  fake::Sys().users = {{"bob", {false, false}}};
  KALO_USER record = {};
  record.disabled = 1;
  KALO_USER* records[] = {&record};
  char name[] = "bob";
  char* names[] = {name};
  fake::Sys().user_set_result = -1;
  fake::Sys().user_set_error = ORVEX_ERR_LAST_ADMIN;
  EXPECT_LT(KALOUserSet(names, records, 1, nullptr), 0);
  EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_LAST_ADMIN);
  EXPECT_FALSE(fake::Sys().users["bob"].disabled);
  // The identical call is repeated with only the result changed, so the first one's refusal alone
  // explains the unchanged table.
  fake::Sys().user_set_result = 0;
  EXPECT_EQ(KALOUserSet(names, records, 1, nullptr), 0);
  EXPECT_TRUE(fake::Sys().users["bob"].disabled);
  // The refused call is recorded as well, which puts the successful one at index 1.
  ASSERT_EQ(fake::Sys().user_set_calls.size(), 2u);
  EXPECT_EQ(fake::Sys().user_set_calls[1].names, std::vector<std::string>{"bob"});
}

TEST_F(FakeSyslibTest, TheConnectionLogAnswersItsRecordsOrItsFailure) {
  fake::Sys().cur_conn = {{7, "2026/12/22 09:00:00", "192.0.2.1", "bob", "share", KALO_CONN_CIFS}};
  KALO_CURCONN* records = nullptr;
  // Success returns the number of records, here 1.
  ASSERT_EQ(KALOCurConnGet(&records), 1);
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(records[0].pid, 7u);
  EXPECT_STREQ(records[0].who, "bob");
  EXPECT_STREQ(records[0].from, "192.0.2.1");
  EXPECT_EQ(records[0].type, KALO_CONN_CIFS);
  free(records);  // one block, as the library hands it out
  fake::Sys().cur_conn_result = -3;
  EXPECT_EQ(KALOCurConnGet(&records), -3);
  EXPECT_EQ(fake::Sys().cur_conn_calls, 2);
}

TEST_F(FakeSyslibTest, TheCriticalSectionCountsWhatIsOpen) {
  EXPECT_EQ(KaloCgiBeginCriticalSection(42, 5000), 7);
  EXPECT_EQ(fake::Sys().open_sections, 1);
  EXPECT_EQ(KaloCgiEndCriticalSection(42), 0);
  EXPECT_EQ(fake::Sys().open_sections, 0);
  fake::Sys().begin_result = -1;
  // A refused begin opens nothing, so it needs no matching end.
  EXPECT_LT(KaloCgiBeginCriticalSection(42, 10), 0);
  EXPECT_EQ(fake::Sys().open_sections, 0);
  EXPECT_EQ(fake::Sys().begin_timeouts, (std::vector<int>{5000, 10}));
}

TEST_F(FakeSyslibTest, ASessionRecordNeedsAUserAndAClient) {
  static const struct {
    const char* label;
    const char* line;
    bool parsed;
  } cases[] = {
      {"a whole record", R"("id1": {"user": "bob", "client": "192.0.2.9"})", true},
      {"no client", R"("id1": {"user": "bob"})", false},
      {"a user that is no string", R"("id1": {"user": 7, "client": "192.0.2.9"})", false},
      {"two members", R"("a": {"user": "b", "client": "c"}, "d": {"user": "e", "client": "f"})", false},
      {"no JSON", "garbage", false},
  };
  for (const auto& c : cases) {
    json_object* record = nullptr;
    // The line is a bare member without outer braces, and parsing is tried only when a record was
    // made from it.
    const bool made = KaloCgiJsonRecordInit(&record, c.line) == 1;
    const char *from = nullptr, *user = nullptr, *id = nullptr, *unused = nullptr;
    const bool parsed = made && KaloCgiJsonRecordParse(record, &from, &user, &id, &unused, &unused) == 1;
    EXPECT_EQ(parsed, c.parsed) << c.label;
    if (parsed) {
      EXPECT_STREQ(user, "bob") << c.label;
      EXPECT_STREQ(from, "192.0.2.9") << c.label;
      EXPECT_STREQ(id, "id1") << c.label;
    }
    // A record can exist although parsing refused it, so the release depends on the pointer and
    // not on the parse result.
    if (record != nullptr) json_object_put(record);
  }
}

TEST_F(FakeSyslibTest, ResetGivesAFreshTableButKeepsTheTexts) {
  fake::Sys().cur_conn_result = -1;
  // Indexing alone inserts an entry for bob, which Reset must remove.
  fake::Sys().users["bob"];
  fake::Sys().syslog.push_back("3 x");
  fake::Reset();
  EXPECT_EQ(fake::Sys().cur_conn_result, 0);
  EXPECT_TRUE(fake::Sys().users.empty());
  EXPECT_TRUE(fake::Sys().syslog.empty());
  EXPECT_EQ(fake::Sys().texts["log_time"], "Time");
}

}  // namespace
