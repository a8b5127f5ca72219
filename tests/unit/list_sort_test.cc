// The array sort must order rows exactly as the list's own merge sort does, for any comparator: the
// folding of the sources relies on the order that sort gives rows which compare equal.
#include "session/list_sort.h"

#include <gtest/gtest.h>

#include <list>
#include <random>
#include <string>
#include <vector>

#include "prefix_sort.h"

namespace {

// Rows whose texts share long prefixes, hold NUL bytes and non-ASCII bytes, so that the prefix
// shortcut is tried on every kind of tie.
SessionList RandomRows(std::mt19937& random, size_t count) {
  using namespace std::string_literals;
  static const std::string kTexts[] = {""s,
                                       "a"s,
                                       "a\0b"s,
                                       "B"s,
                                       "2026/12/22 09:15:02"s,
                                       "2026/12/22 09:15:02 and a longer tail"s,
                                       "2026/12/22 09:15:02 and a longer tail!"s,
                                       "\xc3\xa9t\xc3\xa9"s,
                                       "\xff"s,
                                       "NFS"s};
  SessionList rows;
  std::uniform_int_distribution<size_t> pick(0, sizeof kTexts / sizeof kTexts[0] - 1);
  std::uniform_int_distribution<unsigned int> pid(0, 4);
  for (size_t i = 0; i < count; ++i) {
    Session row;
    row.pid = pid(random);
    row.time = kTexts[pick(random)];
    row.who = kTexts[pick(random)].substr(0, i % 3);
    row.from = kTexts[pick(random)];
    row.descr = kTexts[pick(random)] + std::to_string(i % 7);
    row.type = kTexts[pick(random)];
    row.descr += '\0';
    rows.push_back(row);
  }
  return rows;
}

TEST(ListSortTest, OrdersLikeTheListSortForEveryKeyAndDirection) {
  std::mt19937 random(20261222);
  for (size_t count : {0, 1, 2, 3, 7, 64, 65, 1000}) {
    for (int key = 0; key <= 4; ++key) {
      for (bool ascending : {true, false}) {
        SessionList expected = RandomRows(random, count);
        SessionList actual = expected;  // same rows, same order
        const Session::Compare compare(key, ascending);
        expected.sort(compare);
        SortSessionList(actual, compare);
        ASSERT_EQ(actual.size(), expected.size());
        auto a = actual.begin();
        size_t index = 0;
        for (auto e = expected.begin(); e != expected.end(); ++e, ++a, ++index) {
          ASSERT_TRUE(a->is_equal(*e) && a->time == e->time && a->descr == e->descr)
              << "count " << count << " key " << key << " ascending " << ascending << " row " << index;
        }
      }
    }
  }
}

// A comparator that is no strict ordering (as the service source's is, where NFS and other rows share
// a pid) still gets the list sort's very merges.
TEST(ListSortTest, FollowsTheListSortsMergesForAComparatorThatIsNoOrdering) {
  std::mt19937 random(7);
  for (size_t count : {2, 5, 33, 500}) {
    std::vector<int> values(count);
    for (int& v : values) v = static_cast<int>(random() % 5);
    const auto odd = [](int a, int b) { return (a + b) % 3 == 0 ? a < b : a > b; };
    std::list<int> expected(values.begin(), values.end());
    expected.sort(odd);
    SortLikeList(values, odd);
    EXPECT_EQ(std::vector<int>(expected.begin(), expected.end()), values) << "count " << count;
  }
}

}  // namespace
