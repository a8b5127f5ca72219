// Localised texts: the root's file, the library's own install as the fallback, languages, defaults.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "kalo/kalo_sys.h"
#include "temp_root.h"

namespace {

// Checks which text StringBundle gives for a key when more than one source could supply it. Each
// test gets its own root through TempRoot and fills it before building a bundle, and a test that
// writes nothing there sees the library's install. The language is likewise put in KALO_LANG
// before the constructor runs. TearDown unsets it, so a language chosen in one test cannot reach
// the next.
class StringBundleTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("KALO_LANG"); }
  TempRoot root_;
};

TEST_F(StringBundleTest, TheRootsFileComesFirst) {
  // The [log] lines end in CR LF and one has blanks around its equals sign; "from log" comes out
  // right only if the parser drops both.
  root_.Write("share/strings/enu/strings",
              "# comment\n[common]\nok=\"Fine\"\nboth=\"from common\"\n\n[log]\r\nboth = \"from log\"\r\n"
              "log_time=\"When\"\n[other]\nhidden=\"no\"\n");
  StringBundle bundle("log", "common", nullptr, nullptr, nullptr, nullptr);
  static const struct {
    const char* key;
    const char* def;
    const char* text;
  } cases[] = {
      {"ok", "", "Fine"},       {"log_time", "", "When"},
      {"both", "", "from log"},  // the first section named has it
      {"hidden", "", "hidden"},  // a section not asked for
      {"absent", "", "absent"}, {"absent", "Default", "Default"},
  };
  // A missing key gives its default, or the key itself when the default is empty.
  for (const auto& c : cases) EXPECT_STREQ(bundle.Text(c.key, c.def), c.text) << c.key;
  std::string temporary = "short-lived";
  const char* kept = bundle.Text("nope", temporary.c_str());
  // A bundle that had kept the caller's pointer would now show x's or freed memory.
  temporary.assign(64, 'x');
  EXPECT_STREQ(kept, "short-lived");  // lives as long as the bundle
}

TEST_F(StringBundleTest, AnEmptyRootFallsBackToTheLibrarysInstall) {
  StringBundle bundle("common", "log", "pppoe", nullptr, nullptr, nullptr);
  EXPECT_STREQ(bundle.Text("ok", ""), "OK");
  EXPECT_STREQ(bundle.Text("log_time", ""), "Time");
  EXPECT_STREQ(bundle.Text("pppoe_account", ""), "Account");
}

TEST_F(StringBundleTest, TheLanguageComesFromTheEnvironment) {
  root_.Write("share/strings/ger/strings", "[common]\nok=\"Gut\"\n");
  setenv("KALO_LANG", "ger", 1);
  StringBundle german("common", nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(german.Text("ok", ""), "Gut");
  // A language with no folder, a path that climbs out of the strings folder and an empty value
  // must all end at the English texts.
  static const char* const fallbacks[] = {"fre", "../../../etc", ""};
  for (const char* lang : fallbacks) {
    setenv("KALO_LANG", lang, 1);
    StringBundle english("common", nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(english.Text("ok", ""), "OK") << lang;
  }
}

}  // namespace
