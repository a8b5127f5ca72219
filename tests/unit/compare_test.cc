// Session::Compare: the key and direction a request chooses, byte order of texts, and the stable sort
// of a session list.
#include <gtest/gtest.h>

#include <vector>

#include "session/order.h"
#include "session/session.h"

namespace {

// Builds small session lists, sorts them with the Compare that FromRequest makes from two request
// texts, and reads back the order of the rows. Row gives each session a pid that no key sorts by,
// so Pids can show where each row went. The table tests pin how a request chooses key and
// direction and how two texts compare. The list tests then check what those rules do to whole
// lists, including rows whose texts are equal.
Session Row(unsigned int pid, const std::string& time, const std::string& who, const std::string& from,
            const std::string& descr, const std::string& type) {
  Session row;
  row.pid = pid;
  row.time = time;
  row.who = who;
  row.from = from;
  row.descr = descr;
  row.type = type;
  return row;
}

// Pids differ within each test's list, so the result shows the full order, even among rows with
// equal texts.
std::vector<unsigned int> Pids(const SessionList& list) {
  std::vector<unsigned int> pids;
  for (const Session& row : list) pids.push_back(row.pid);
  return pids;
}

// Key and direction fall back separately. A key must match exactly, case included, or time is
// used; a direction is ascending only for "asc" in any ASCII case. So "Who" sorts by time, while
// "descr" with "ASCENDING" keeps its key and goes descending.
TEST(CompareTest, KeyAndDirectionFromTheRequest) {
  static const struct {
    const char* sort_by;
    const char* sort_direction;
    int key;
    bool ascending;
  } cases[] = {
      {"time", "DESC", Session::Compare::kTime, false},
      {"who", "ASC", Session::Compare::kWho, true},
      {"from", "asc", Session::Compare::kFrom, true},
      {"descr", "Asc", Session::Compare::kDescr, true},
      {"type", "aSC", Session::Compare::kType, true},
      {"pid", "ASC", Session::Compare::kTime, true},
      {"Who", "DESC", Session::Compare::kTime, false},
      {"TYPE", "desc", Session::Compare::kTime, false},
      {"", "", Session::Compare::kTime, false},
      {"who ", "ASC ", Session::Compare::kTime, false},
      {"descr", "ASCENDING", Session::Compare::kDescr, false},
      {"descr", "AS", Session::Compare::kDescr, false},
      {"from", "\xC3\x80SC", Session::Compare::kFrom, false},
  };
  for (const auto& c : cases) {
    const Session::Compare compare = Session::Compare::FromRequest(c.sort_by, c.sort_direction);
    EXPECT_EQ(compare.key(), c.key) << "'" << c.sort_by << "' '" << c.sort_direction << "'";
    EXPECT_EQ(compare.ascending(), c.ascending) << "'" << c.sort_by << "' '" << c.sort_direction << "'";
  }
}

TEST(CompareTest, EveryKeySortsByItsOwnTextInBothDirections) {
  // Row 1 has the smaller text in the chosen column only, and the greater one in every other column.
  static const struct {
    const char* sort_by;
    Session a;
    Session b;
  } cases[] = {
      {"time", Row(1, "2026/01/01", "z", "z", "z", "z"), Row(2, "2026/01/02", "a", "a", "a", "a")},
      {"who", Row(1, "9", "alice", "z", "z", "z"), Row(2, "0", "bob", "a", "a", "a")},
      {"from", Row(1, "9", "z", "192.0.2.1", "z", "z"), Row(2, "0", "a", "192.0.2.2", "a", "a")},
      {"descr", Row(1, "9", "z", "z", "docs", "z"), Row(2, "0", "a", "a", "projects", "a")},
      {"type", Row(1, "9", "z", "z", "z", "AFP"), Row(2, "0", "a", "a", "a", "CIFS")},
  };
  for (const auto& c : cases) {
    for (const char* direction : {"ASC", "DESC"}) {
      // The greater row goes in first, so ascending has to swap the two and descending has to
      // leave them alone.
      SessionList list = {c.b, c.a};
      list.sort(Session::Compare::FromRequest(c.sort_by, direction));
      const std::vector<unsigned int> expected =
          std::string(direction) == "ASC" ? std::vector<unsigned int>{1, 2} : std::vector<unsigned int>{2, 1};
      EXPECT_EQ(Pids(list), expected) << c.sort_by << " " << direction;
    }
  }
}

TEST(CompareTest, TextsCompareAsUnsignedBytesShorterFirst) {
  // Bytes count as 0 to 255. In "zoe" against "\xC3\xA9mile", 0x7A is below 0xC3; as a signed char
  // 0xC3 would be -61 and sort first.
  static const struct {
    const char* smaller;
    const char* greater;
  } cases[] = {
      {"", "a"},
      {"ann", "anna"},
      {"Zed", "adam"},          // upper case sorts before lower case
      {"zoe", "\xC3\xA9mile"},  // a UTF-8 lead byte is above every ASCII byte
      {"a\x7F", "a\x80"},       // no sign on bytes
      {"2026/12/22 09:15:02", "2026/12/22 10:00:00"},
  };
  for (const auto& c : cases) {
    // Only the sign is checked, so CompareBytes may give any negative or positive number. Swapping
    // the texts must flip it, or a sort could not rely on it.
    EXPECT_LT(CompareBytes(c.smaller, c.greater), 0) << c.smaller << " < " << c.greater;
    EXPECT_GT(CompareBytes(c.greater, c.smaller), 0) << c.greater << " > " << c.smaller;
    EXPECT_EQ(CompareBytes(c.smaller, c.smaller), 0) << c.smaller;
  }
}

TEST(CompareTest, EmptyTextIsFirstAscendingAndLastDescending) {
  // The other columns are equal, so who alone decides: row 2 is empty, row 3 has "al" and row 1
  // has "bob".
  SessionList list = {Row(1, "", "bob", "", "", ""), Row(2, "", "", "", "", ""),
                      Row(3, "", "al", "", "", "")};
  list.sort(Session::Compare::FromRequest("who", "ASC"));
  EXPECT_EQ(Pids(list), (std::vector<unsigned int>{2, 3, 1}));
  // This sort starts from the order the first one left, which does not matter here as no two names
  // are equal.
  list.sort(Session::Compare::FromRequest("who", "DESC"));
  EXPECT_EQ(Pids(list), (std::vector<unsigned int>{1, 3, 2}));
}

// Descending is not an ascending list turned round: that would give 7, 6, 5, 4, 3, 2, 1, 8, while
// equal rows must stay as 1 to 6.
TEST(CompareTest, EqualTextsKeepTheirOrderInBothDirections) {
  for (const char* direction : {"ASC", "DESC"}) {
    SessionList list;
    for (unsigned int pid = 1; pid <= 6; ++pid) list.push_back(Row(pid, "same", "u", "f", "d", "CIFS"));
    // Two rows with another time, to make the sort move something.
    list.push_back(Row(7, "zzz", "u", "f", "d", "CIFS"));
    // The list now starts as 8, 1 to 7, already ascending by time. Descending has to carry both
    // end rows across the six equal ones.
    list.push_front(Row(8, "aaa", "u", "f", "d", "CIFS"));
    list.sort(Session::Compare::FromRequest("time", direction));
    const std::vector<unsigned int> expected = std::string(direction) == "ASC"
                                                   ? std::vector<unsigned int>{8, 1, 2, 3, 4, 5, 6, 7}
                                                   : std::vector<unsigned int>{7, 1, 2, 3, 4, 5, 6, 8};
    EXPECT_EQ(Pids(list), expected) << direction;
  }
}

TEST(CompareTest, UnrecognisedKeySortsByTime) {
  // The other columns and the pid would all give 1, 2, 3; only time gives 3, 1, 2. The direction
  // still holds although the key is unknown.
  SessionList list = {Row(1, "2026/01/02", "a", "a", "a", "a"), Row(2, "2026/01/03", "b", "b", "b", "b"),
                      Row(3, "2026/01/01", "c", "c", "c", "c")};
  list.sort(Session::Compare::FromRequest("pid", "asc"));
  EXPECT_EQ(Pids(list), (std::vector<unsigned int>{3, 1, 2}));
}

}  // namespace
