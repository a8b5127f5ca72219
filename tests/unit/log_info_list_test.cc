// The report's queue of texts: first in, first out, copies owned by the queue until popped, and the two
// error messages for a missing or damaged queue.
#include "log_info_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fake_syslib.h"

namespace {

// Exercises a linked queue of C strings by appending, popping and clearing, while a faked system
// log records what the queue reports. The fixture gives each test an empty list and a fresh log,
// then clears the list again, so entries queued before a failed ASSERT are still released. Popped
// texts mostly pass through one helper that copies and frees them, and log lines are checked by
// prefix and by substring.
constexpr char kNotInitialized[] = "While download the log informaition list is not initialized .";
constexpr char kDamaged[] = "Error happened in log info list .";

// Pops one text and hands it back as a string, releasing it as the report writer does.
std::string PopString(LogInfoList* list) {
  char* text = LogInfoListPop(list);
  if (text == nullptr) return "<none>";
  std::string copy(text);
  std::free(text);
  return copy;
}

class LogInfoListTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override { LogInfoListClear(&list_); }
  // Both pointers null is the empty list; one null and the other set counts as damage.
  LogInfoList list_ = {nullptr, nullptr};
};

TEST_F(LogInfoListTest, PopsTextsInTheOrderTheyWereAppended) {
  for (const char* text : {"Time", "User", "", "2026/12/22 09:15:02", "bob"}) {
    // Success returns the list itself and failure returns null.
    ASSERT_EQ(LogInfoListAppend(&list_, text), &list_) << text;
  }
  EXPECT_EQ(PopString(&list_), "Time");
  EXPECT_EQ(PopString(&list_), "User");
  EXPECT_EQ(PopString(&list_), "");
  EXPECT_EQ(PopString(&list_), "2026/12/22 09:15:02");
  EXPECT_EQ(PopString(&list_), "bob");
  EXPECT_EQ(list_.head, nullptr);
  EXPECT_EQ(list_.tail, nullptr);
  EXPECT_TRUE(fake::Sys().syslog.empty());
}

TEST_F(LogInfoListTest, KeepsItsOwnCopyOfEveryByte) {
  std::string text(100000, 'x');
  text[0] = '<';
  text[99999] = '\xff';
  ASSERT_NE(LogInfoListAppend(&list_, text.c_str()), nullptr);
  const std::string appended = text;
  // Assigning the same length overwrites the buffer in place, so a queue that had kept only the
  // pointer would now give back y's.
  text.assign(text.size(), 'y');  // the caller's buffer changes; the queued copy must not
  EXPECT_EQ(PopString(&list_), appended);
}

TEST_F(LogInfoListTest, QueuesANullTextAsEmpty) {
  ASSERT_NE(LogInfoListAppend(&list_, nullptr), nullptr);
  EXPECT_EQ(PopString(&list_), "");
}

TEST_F(LogInfoListTest, EmptyListGivesNoTextAndLogsNothing) {
  EXPECT_EQ(LogInfoListPop(&list_), nullptr);
  ASSERT_NE(LogInfoListAppend(&list_, "a"), nullptr);
  EXPECT_EQ(PopString(&list_), "a");
  EXPECT_EQ(LogInfoListPop(&list_), nullptr);
  // Usable again after it ran empty: the tail was reset with the head.
  ASSERT_NE(LogInfoListAppend(&list_, "b"), nullptr);
  EXPECT_EQ(list_.head, list_.tail);
  EXPECT_EQ(PopString(&list_), "b");
  EXPECT_TRUE(fake::Sys().syslog.empty());
}

TEST_F(LogInfoListTest, MissingListIsReportedOnAppend) {
  EXPECT_EQ(LogInfoListAppend(nullptr, "text"), nullptr);
  ASSERT_EQ(fake::Sys().syslog.size(), 1u);
  const std::string& line = fake::Sys().syslog[0];
  // A search starting at 0 with rfind can match only at the very beginning, so this is a prefix
  // test.
  EXPECT_EQ(line.rfind("3 ", 0), 0u) << line;
  EXPECT_NE(line.find(kNotInitialized), std::string::npos) << line;
  EXPECT_EQ(LogInfoListPop(nullptr), nullptr);
}

TEST_F(LogInfoListTest, DamagedListIsLeftAloneAndReported) {
  LogInfoEntry entry = {nullptr, nullptr};
  static const struct {
    const char* name;
    bool head_set;
  } cases[] = {{"head without tail", true}, {"tail without head", false}};
  for (const auto& c : cases) {
    fake::Reset();
    // Exactly one pointer is set in each case. The entry lives on the stack and this list is not
    // the fixture's, so nothing may free it.
    LogInfoList damaged = {c.head_set ? nullptr : &entry, c.head_set ? &entry : nullptr};
    EXPECT_EQ(LogInfoListAppend(&damaged, "text"), nullptr) << c.name;
    EXPECT_EQ(LogInfoListPop(&damaged), nullptr) << c.name;
    EXPECT_EQ(damaged.head, c.head_set ? &entry : nullptr) << c.name;
    EXPECT_EQ(damaged.tail, c.head_set ? nullptr : &entry) << c.name;
    EXPECT_EQ(entry.next, nullptr) << c.name;
    // One message comes from the append and one from the pop.
    ASSERT_EQ(fake::Sys().syslog.size(), 2u) << c.name;
    for (const std::string& line : fake::Sys().syslog) {
      EXPECT_EQ(line.rfind("3 ", 0), 0u) << c.name << ": " << line;
      EXPECT_NE(line.find(kDamaged), std::string::npos) << c.name << ": " << line;
    }
  }
}

TEST_F(LogInfoListTest, ClearReleasesWhatIsLeft) {
  for (int i = 0; i < 3; ++i) ASSERT_NE(LogInfoListAppend(&list_, "left over"), nullptr);
  // TearDown clears once more, so clearing an already empty list has to work too.
  LogInfoListClear(&list_);
  EXPECT_EQ(list_.head, nullptr);
  EXPECT_EQ(list_.tail, nullptr);
  EXPECT_EQ(LogInfoListPop(&list_), nullptr);
}

}  // namespace
