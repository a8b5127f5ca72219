// The search and user filters: case folding through the library's upper-casing, which texts are
// searched, whole-name matching, and what happens when a text cannot be upper-cased.
#include "session/filters.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_syslib.h"
#include "list_filters.h"
#include "session/session.h"

namespace {

// The tests build rows, run a filter that shrinks the list in place, and compare the pids left
// over. A filter's return value tells whether the filter text itself could be upper-cased, not
// whether a row matched. The fake library's call count and log lines then show how far the filter
// looked and which texts it had to skip. Because the filters edit their argument, each case starts
// from newly built rows.
Session Row(unsigned int pid, const std::string& who, const std::string& from, const std::string& type,
            const std::string& descr, const std::string& time) {
  Session row;
  row.pid = pid;
  row.who = who;
  row.from = from;
  row.type = type;
  row.descr = descr;
  row.time = time;
  return row;
}

// The pids keep the list's order, so comparing them also checks that filtering does not reorder
// the rows.
std::vector<unsigned int> Pids(const SessionList& list) {
  std::vector<unsigned int> pids;
  for (const Session& row : list) pids.push_back(row.pid);
  return pids;
}

class FiltersTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }

  // Rows that differ in one column each; only one column of each holds a word worth finding.
  SessionList Rows() const {
    return {
        Row(1, "Smbuser", "192.0.2.1", "CIFS", "public", "2025/01/01 10:00:00"),
        Row(2, "carl", "192.0.2.2", "AFP", "SMBD", "2025/01/01 10:00:00"),
        Row(3, "dora", "198.51.100.7", "SSH", "", "2025/01/01 10:00:00"),
        Row(4, "\xC3\xA9lodie", "192.0.2.4", "FTP", "caf\xC3\xA9", "2025/01/01 10:00:00"),
        Row(5, "eve", "192.0.2.5", "HTTP/HTTPS", "Firefox", "2026/12/22 09:15:02"),
        Row(6, "anna", "192.0.2.6", "NFS", "exports", "2025/01/01 10:00:00"),
    };
  }
};

// Both sides are folded before a substring search: "smb" becomes "SMB", which is in "SMBUSER" of
// row 1 and in "SMBD" of row 2.
TEST_F(FiltersTest, SearchFindsTheTextInAnyColumnWhateverItsCase) {
  static const struct {
    const char* filter;
    std::vector<unsigned int> kept;
  } cases[] = {
      {"smb", {1, 2}},         // who Smbuser, descr SMBD
      {"198.51", {3}},         // from
      {"ssh", {3}},            // type
      {"https", {5}},          // type
      {"2026", {5}},           // time only
      {"\xC3\xA9", {4}},       // é finds é and É, beyond ASCII
      {"\xC3\x89LODIE", {4}},  // ÉLODIE finds élodie
      {"CAF\xC3\x89", {4}},    // CAFÉ finds café
      {"ann", {6}},            // a part of a name is enough
      {"nobody-has-this", {}},
  };
  for (const auto& c : cases) {
    SessionList list = Rows();
    // A filter that matches nothing still returns true and merely leaves the list empty.
    EXPECT_TRUE(SessionListWithQuery(c.filter, list)) << c.filter;
    EXPECT_EQ(Pids(list), c.kept) << c.filter;
  }
  EXPECT_TRUE(fake::Sys().syslog.empty());
}

// Folding must work on copies: the kept rows are shown to the user later with their own letter
// case.
TEST_F(FiltersTest, SearchLeavesKeptRowsUnchanged) {
  SessionList list = Rows();
  ASSERT_TRUE(SessionListWithQuery("smb", list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.front().who, "Smbuser");
  EXPECT_EQ(list.back().descr, "SMBD");
}

// Unlike the search, this filter compares the complete user name and folds ASCII only. É in the
// filter therefore misses élodie, which the search finds with the same text, while é followed by
// capitals matches.
TEST_F(FiltersTest, UserFilterNeedsTheWholeName) {
  static const struct {
    const char* name;
    std::vector<unsigned int> kept;
  } cases[] = {
      {"ann", {}},       {"anna", {6}},         {"ANNA", {6}},
      {"smbuser", {1}},  {"\xC3\x89LODIE", {}}, {"\xC3\xA9LODIE", {4}},  // ASCII letters fold, no other
      {"192.0.2.1", {}},                                                 // only the user column counts
  };
  for (const auto& c : cases) {
    SessionList list = Rows();
    EXPECT_TRUE(SessionListWithUserQuery(c.name, list)) << c.name;
    EXPECT_EQ(Pids(list), c.kept) << c.name;
  }
}

// The name in the row is compared as it stands, so "root" gets no special treatment and does not
// find a row shown as "admin".
TEST_F(FiltersTest, UserShownAsAdminMatchesOnlyAdmin) {
  for (const char* name : {"admin", "ADMIN", "Admin"}) {
    SessionList list = {Row(1, "admin", "192.0.2.1", "SSH", "", "t")};
    EXPECT_TRUE(SessionListWithUserQuery(name, list));
    EXPECT_EQ(list.size(), 1u) << name;
  }
  SessionList list = {Row(1, "admin", "192.0.2.1", "SSH", "", "t")};
  EXPECT_TRUE(SessionListWithUserQuery("root", list));
  EXPECT_TRUE(list.empty());
}

TEST_F(FiltersTest, EmptyListStaysEmpty) {
  SessionList list;
  EXPECT_TRUE(SessionListWithQuery("x", list));
  EXPECT_TRUE(SessionListWithUserQuery("x", list));
  EXPECT_TRUE(list.empty());
}

// On false the list is still complete. A caller that ignores the result would take all six rows
// for the filtered ones.
TEST_F(FiltersTest, FilterThatCannotBeUpperCasedLeavesTheListAndLogs) {
  fake::Sys().upper_fails = {"bad\xFF"};
  SessionList list = Rows();
  EXPECT_FALSE(SessionListWithQuery("bad\xFF", list));
  EXPECT_EQ(list.size(), 6u);
  EXPECT_FALSE(SessionListWithUserQuery("bad\xFF", list));
  EXPECT_EQ(list.size(), 6u);
  // One line for each of the two failed calls.
  ASSERT_EQ(fake::Sys().syslog.size(), 2u);
  for (const std::string& line : fake::Sys().syslog) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(line.rfind("3 ", 0), 0u) << line;
    EXPECT_NE(line.find(" ORVEXUnicodeUTF8StrUpper failed, str=bad\xFF."), std::string::npos) << line;
  }
  // Only the filter text was upper-cased: no row was looked at.
  EXPECT_EQ(fake::Sys().upper_calls, 2);
}

// A text that cannot be folded counts as not matching, and the search goes on with the row's other
// texts. With "2024" as the filter and a failing time, no other column holds the year, so the row
// is dropped.
TEST_F(FiltersTest, RowTextThatCannotBeUpperCasedIsSkipped) {
  static const struct {
    const char* label;
    const char* failing;
    const char* filter;
    bool search_keeps;
  } cases[] = {
      {"who fails, descr matches", "w\xFF", "shares", true},
      {"descr fails, time matches", "d\xFF", "2024", true},
      {"time fails, nothing else matches", "2024\xFF", "2024", false},
      {"who fails and was the match", "w\xFF", "W", false},
  };
  for (const auto& c : cases) {
    // Without this reset a log line from an earlier case could satisfy the check at the end of the
    // loop.
    fake::Reset();
    fake::Sys().upper_fails = {c.failing};
    Session row = Row(1, "w", "192.0.2.1", "CIFS", "shares", "2024");
    // At most one of these three replacements applies in a case; the other columns keep their
    // plain values.
    if (std::string(c.failing) == "w\xFF") row.who = c.failing;
    if (std::string(c.failing) == "d\xFF") row.descr = c.failing;
    if (std::string(c.failing) == "2024\xFF") row.time = c.failing;
    SessionList list = {row};
    // A failure in a row's text does not fail the call, unlike one in the filter text.
    EXPECT_TRUE(SessionListWithQuery(c.filter, list)) << c.label;
    EXPECT_EQ(list.size(), c.search_keeps ? 1u : 0u) << c.label;
    // The failing text must have been reached before a match ended the search. The first two cases
    // thus also fix the order: who before descr, and descr before time.
    EXPECT_TRUE(fake::Logged(std::string("ORVEXUnicodeUTF8StrUpper failed, str=") + c.failing + "."))
        << c.label;
  }
}

// This filter has just one column to look at, so a name that cannot be folded leaves nothing to
// match and the row goes. The second row shows that the rest of the list is still filtered.
TEST_F(FiltersTest, UserFilterDropsARowWhoseUserCannotBeUpperCased) {
  fake::Sys().upper_fails = {"bob\xFF"};
  SessionList list = {Row(1, "bob\xFF", "a", "CIFS", "", ""), Row(2, "bob", "a", "CIFS", "", "")};
  EXPECT_TRUE(SessionListWithUserQuery("BOB", list));
  EXPECT_EQ(Pids(list), (std::vector<unsigned int>{2}));
  EXPECT_TRUE(fake::Logged("ORVEXUnicodeUTF8StrUpper failed, str=bob\xFF."));
}

// The user name comes first in the search, so a match there must spare the folding of the later
// columns.
TEST_F(FiltersTest, SearchStopsAtTheFirstMatchingText) {
  SessionList list = {Row(1, "bob", "192.0.2.1", "CIFS", "docs", "2025")};
  ASSERT_TRUE(SessionListWithQuery("BOB", list));
  // The filter text and the row's who only.
  EXPECT_EQ(fake::Sys().upper_calls, 2);
}

}  // namespace
