// Session-file records: which raw lines are records, what a record yields, and that the handle's old
// object is released.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>

#include "kalo/kalo_sys.h"

namespace {

// Checks the two steps that turn a raw session-file line into fields. KaloCgiJsonRecordInit judges
// the line, a single "key":{...} member without outer braces, and leaves a json-c object in the
// caller's handle, or null if it is no record. KaloCgiJsonRecordParse then hands out texts that
// belong to that object, so they must not be used once the handle is initialised again or
// released.
TEST(CgiRecordTest, OnlyOneMemberWithUserAndClientIsARecord) {
  static const struct {
    const char* line;
    int valid;
  } cases[] = {
      {"\"id1\":{\"user\":\"alice\",\"client\":\"192.0.2.7\",\"login_time\":1,\"seq\":2,\"agent\":\"x\"}\n",
       1},
      {"\"id1\":{\"user\":\"alice\",\"client\":\"192.0.2.7\"}", 1},
      {"\"id1\":{\"user\":\"alice\",\"client\":\"192.0.2.7\"}\r\n", 1},
      {"", 0},
      {"\n", 0},
      {"\"id1\":1\n", 0},
      {"\"id1\":{\"user\":\"alice\"}\n", 0},
      {"\"id1\":{\"client\":\"c\"}\n", 0},
      {"\"id1\":{\"user\":null,\"client\":\"c\"}\n", 0},
      {"\"a\":{\"user\":\"u\",\"client\":\"c\"},\"b\":{\"user\":\"u\",\"client\":\"c\"}\n", 0},
      {"\"a\":{\"user\":\"u\",\"client\":\"c\"}}{\n", 0},
      {"'a':{'user':'u','client':'c'}\n", 0},
      {"\"a\":{\"user\":\"u\",\"client\":\"c\",}\n", 0},
      {"\"a\":{\"user\":\"\xC3\",\"client\":\"c\"}\n", 0},
      {"\"a\":{\"user\":\"u\",\"client\":\"c\"", 0},
  };
  // One handle serves all cases, so it must start as null: each call releases what the one before
  // left in it.
  json_object* record = nullptr;
  for (const auto& c : cases) {
    EXPECT_EQ(KaloCgiJsonRecordInit(&record, c.line), c.valid) << c.line;
    // A refused line must also clear the handle. The empty line, for one, follows a valid record.
    EXPECT_EQ(record != nullptr, c.valid == 1) << c.line;
  }
  // The last case is refused, so this is null here, which json_object_put accepts.
  json_object_put(record);
}

TEST(CgiRecordTest, ParseGivesTextsOwnedByTheRecord) {
  json_object* record = nullptr;
  ASSERT_EQ(KaloCgiJsonRecordInit(&record,
                                  "\"a\\u0062c\\\"d\":{\"user\":\"alice\",\"client\":\"192.0.2.7\","
                                  "\"login_time\":1766409600,\"agent\":\"Firefox\"}\n"),
            1);
  const char *from = nullptr, *user = nullptr, *id = nullptr, *login_time = nullptr, *agent = nullptr;
  ASSERT_EQ(KaloCgiJsonRecordParse(record, &from, &user, &id, &login_time, &agent), 1);
  EXPECT_STREQ(from, "192.0.2.7");
  EXPECT_STREQ(user, "alice");
  EXPECT_STREQ(id, "abc\"d");  // the key as decoded
  // The number in the file comes out as text.
  EXPECT_STREQ(login_time, "1766409600");
  EXPECT_STREQ(agent, "Firefox");
  // The optional outputs may be null.
  EXPECT_EQ(KaloCgiJsonRecordParse(record, &from, &user, &id, nullptr, nullptr), 1);
  // Replacing the record releases the old object (LeakSanitizer and valgrind would see it otherwise).
  ASSERT_EQ(KaloCgiJsonRecordInit(&record, "\"x\":{\"user\":\"bob\",\"client\":\"c\"}\n"), 1);
  // The pointers from the first record died with it, so all are fetched anew.
  ASSERT_EQ(KaloCgiJsonRecordParse(record, &from, &user, &id, &login_time, &agent), 1);
  EXPECT_STREQ(user, "bob");
  // An optional field that is absent gives an empty text, not null.
  EXPECT_STREQ(login_time, "");
  EXPECT_STREQ(agent, "");
  EXPECT_EQ(KaloCgiJsonRecordInit(&record, "broken\n"), 0);
  // The failed call has already released bob's record, so nothing is left to put.
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(KaloCgiJsonRecordParse(nullptr, &from, &user, &id, nullptr, nullptr), 0);
}

TEST(CgiRecordTest, AskedForOptionalFieldsOfTheWrongTypeFail) {
  json_object* record = nullptr;
  ASSERT_EQ(KaloCgiJsonRecordInit(&record, "\"x\":{\"user\":\"u\",\"client\":\"c\",\"login_time\":\"soon\"}"),
            1);
  const char *from, *user, *id, *login_time;
  EXPECT_EQ(KaloCgiJsonRecordParse(record, &from, &user, &id, nullptr, nullptr), 1);
  // The same record passed above: a login_time that is no number matters only when the caller asks
  // for it.
  EXPECT_EQ(KaloCgiJsonRecordParse(record, &from, &user, &id, &login_time, nullptr), 0);
  json_object_put(record);
}

}  // namespace
