// HTML escaping of report texts.
#include <gtest/gtest.h>

#include <string>

#include "kalo/kalo_sys.h"

namespace {

// Runs each row of a table through WebUtils::EncodeHtml and compares the whole result. The rows
// cover markup, line ends and broken UTF-8, where a bad byte becomes U+FFFD, the bytes EF BF BD.
TEST(HtmlTest, EscapesMarkupAndRepairsUtf8) {
  static const struct {
    const char* name;
    // A std::string, since the row with a NUL needs its length of 3: a plain C string would end
    // after the a.
    std::string in;
    bool newlines;
    std::string out;
  } cases[] = {
      {"plain", "share one", false, "share one"},
      {"markup", "<a href=\"x\">&'</a>", false, "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;"},
      {"entity stays escaped", "&amp;", false, "&amp;amp;"},
      {"utf-8 kept", "\xC3\xA9l\xC3\xA8ve \xE2\x82\xAC \xF0\x9F\x98\x80", false,
       "\xC3\xA9l\xC3\xA8ve \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"invalid byte",
       "a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"cut sequence at the end", "a\xE2\x82", false, "a\xEF\xBF\xBD"},
      {"overlong", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"nul", std::string("a\0b", 3), false,
       "a\xEF\xBF\xBD"
       "b"},
      {"newline kept", "a\nb", false, "a\nb"},
      {"newline converted", "a\nb\n", true, "a<br>b<br>"},
      {"empty", "", true, ""},
  };
  // The row's name is printed on failure, as the loop goes on.
  for (const auto& c : cases) EXPECT_EQ(WebUtils::EncodeHtml(c.in, c.newlines), c.out) << c.name;
}

}  // namespace
