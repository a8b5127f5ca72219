// Upper-casing: beyond ASCII, invalid UTF-8, and results that do or do not fit the buffer.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "kalo/kalo_sys.h"

namespace {

// Runs ORVEXUnicodeUTF8StrUpper over a table of inputs and buffer sizes, then over its own output.
// A call gives the result's length in bytes without the terminator, or -1 when the input is not
// valid UTF-8 or the result does not fit. The room needed follows from the result plus its
// terminator: "SS" has length 2 and needs a size of 3.
TEST(UnicodeTest, UpperCases) {
  static const struct {
    const char* name;
    const char* in;
    // The size told to the call, often less than the 64 bytes really there.
    int size;
    int result;  // -1 or the length
    const char* out;
  } cases[] = {
      {"ascii", "smbd user-1 @x", 64, 14, "SMBD USER-1 @X"},
      {"ascii keeps i", "admin", 64, 5, "ADMIN"},
      {"empty", "", 1, 0, ""},
      {"e acute", "\xC3\xA9t\xC3\xA9", 64, 5, "\xC3\x89T\xC3\x89"},
      {"sharp s widens",
       "stra\xC3\x9F"
       "e",
       64, 7, "STRASSE"},
      {"greek", "\xCE\xB1\xCE\xB2", 64, 4, "\xCE\x91\xCE\x92"},
      {"cyrillic", "\xD0\xB4", 64, 2, "\xD0\x94"},
      {"ascii fits exactly", "abc", 4, 3, "ABC"},
      {"ascii one short", "abc", 3, -1, ""},
      {"sharp s fits exactly", "\xC3\x9F", 3, 2, "SS"},
      {"sharp s one short", "\xC3\x9F", 2, -1, ""},
      {"e acute fits exactly", "\xC3\xA9", 3, 2, "\xC3\x89"},
      {"e acute one short", "\xC3\xA9", 2, -1, ""},
      {"cut sequence", "ab\xC3", 64, -1, ""},
      {"stray trail byte",
       "\x80"
       "abc",
       64, -1, ""},
      {"overlong slash", "\xC0\xAF", 64, -1, ""},
      {"surrogate", "\xED\xA0\x80", 64, -1, ""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 64, -1, ""},
      {"invalid byte", "caf\xFF", 64, -1, ""},
  };
  for (const auto& c : cases) {
    char buffer[64];
    // The fill leaves no terminator behind, so the empty text expected after a failure must have
    // been written by the call.
    memset(buffer, 'z', sizeof(buffer));
    EXPECT_EQ(ORVEXUnicodeUTF8StrUpper(c.in, buffer, c.size), c.result) << c.name;
    EXPECT_STREQ(buffer, c.out) << c.name;
  }
}

TEST(UnicodeTest, AnUpperCasedTextStaysAsItIs) {
  // "STRASSE", once widened, must not change again. The last text is the Kelvin sign, an
  // upper-case letter outside ASCII.
  for (const char* text : {"stra\xC3\x9F"
                           "e",
                           "\xC3\xA9l\xC3\xA8ve", "ABC", "\xE2\x84\xAA"}) {
    char once[64], twice[64];
    ASSERT_GE(ORVEXUnicodeUTF8StrUpper(text, once, sizeof(once)), 0) << text;
    ASSERT_GE(ORVEXUnicodeUTF8StrUpper(once, twice, sizeof(twice)), 0) << text;
    EXPECT_STREQ(once, twice) << text;
  }
  char buffer[8];
  EXPECT_EQ(ORVEXUnicodeUTF8StrUpper(nullptr, buffer, 8), -1);
  // Size 0 has no room even for a terminator, so it fails where the empty text with size 1
  // succeeds.
  EXPECT_EQ(ORVEXUnicodeUTF8StrUpper("a", buffer, 0), -1);
}

}  // namespace
