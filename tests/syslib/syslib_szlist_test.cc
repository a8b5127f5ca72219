// Text lists, store results and the thread-local error state.
#include <gtest/gtest.h>
#include <stddef.h>

#include <string>
#include <thread>

#include "kalo/kalo_sys.h"

namespace {

// Exercises the text lists and store results through their alloc and free calls, and checks that
// an error code set in one thread is not seen in another.
TEST(SzListTest, PushCopiesAndGrowsPastTheCapacity) {
  // Pins the layout: a field added or widened ahead of items fails here.
  EXPECT_EQ(offsetof(ORVEX_SZLIST, items), 24u);
  ORVEX_SZLIST* list = ORVEXSzListAlloc(2);
  ASSERT_NE(list, nullptr);
  std::string text = "name0";
  for (int i = 0; i < 5; ++i) {
    text[4] = static_cast<char>('0' + i);
    // The list goes in by address, so a push can replace it once five items outgrow the capacity
    // of 2. The result is the new count.
    EXPECT_EQ(ORVEXSzListPush(&list, text.c_str()), i + 1);
  }
  text = "changed";
  ASSERT_EQ(list->count, 5);
  EXPECT_GE(list->capacity, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list->items[i], "name" + std::to_string(i));
  EXPECT_LT(ORVEXSzListPush(&list, nullptr), 0);
  ORVEXSzListFree(list);
  ORVEXSzListFree(nullptr);
}

TEST(SzListTest, AResultStartsWithNoFailure) {
  ORVEX_MRESULT* result = ORVEXMResultAlloc();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->failed_index, -1);
  EXPECT_EQ(result->error_code, 0);
  ORVEXMResultFree(result);
}

TEST(SzListTest, TheLastErrorBelongsToItsThread) {
  ORVEXErrSetEx(ORVEX_ERR_NO_USER, __FILE__, __LINE__);
  int seen_elsewhere = -1;
  // The join makes the write to seen_elsewhere complete before it is read.
  std::thread([&] { seen_elsewhere = ORVEXErrGet(); }).join();
  EXPECT_EQ(seen_elsewhere, 0);
  EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_NO_USER);
}

}  // namespace
