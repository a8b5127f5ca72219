// The one table of connection types: its codes and names each once, the lookups both ways, and the
// admin page's own copy of the names, which has no build step to take them from the table.
#include "kalo/conn_types.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "session/session.h"

namespace {

// The quoted names of `export const SERVICES = [...]` in the page's module, in their order.
std::vector<std::string> PageServiceNames(const std::string& source, std::string* error) {
  // The list is taken up to the first closing bracket, so it may span lines but no name in it may
  // hold that bracket.
  const std::regex list(R"(export\s+const\s+SERVICES\s*=\s*\[([^\]]*)\])");
  std::smatch found;
  if (!std::regex_search(source, found, list)) {
    *error = "no `export const SERVICES = [...]`";
    return {};
  }
  // A named copy, because the iterators and matches below point into it.
  const std::string items = found[1].str();
  // An item must be followed by a comma or the end of the list, which is why 'A' 'B' with no comma
  // between yields no names.
  const std::regex item(R"(\s*'([^']*)'\s*(,|$))");
  std::vector<std::string> names;
  auto at = items.cbegin();
  std::smatch one;
  // match_continuous ties each match to the current position. Without it the search could skip an
  // unquoted item such as NAME and go on to the next quoted one unnoticed.
  while (at != items.cend() &&
         std::regex_search(at, items.cend(), one, item, std::regex_constants::match_continuous)) {
    names.push_back(one[1].str());
    // Each match takes at least two quotes, so the position moves on every pass and the loop ends.
    at = one[0].second;
  }
  // Blanks and commas may be left over, as after a trailing comma. For anything else the names
  // read so far are still returned, so a caller has to look at error, which is written only on
  // failure and must start empty.
  if (at != items.cend() && items.find_first_not_of(" \t\r\n,", at - items.cbegin()) != std::string::npos)
    *error = "an item of SERVICES is no single-quoted text: " + std::string(at, items.cend());
  return names;
}

TEST(ConnTypesTest, EachCodeAndEachNameOnce) {
  std::set<int> codes;
  std::set<std::string> names;
  for (const kalo::ConnType& type : kalo::kConnTypes) {
    EXPECT_TRUE(codes.insert(type.code).second) << type.code;
    EXPECT_TRUE(names.insert(type.name).second) << type.name;
    // A type with this name could not be told from a code the table lacks.
    EXPECT_NE(std::string(type.name), kalo::kUnknownConnTypeName);
  }
}

TEST(ConnTypesTest, LooksTypesUpByCodeAndByExactName) {
  static const struct {
    int code;
    const char* name;  // null: the table holds no such code
  } cases[] = {{KALO_CONN_CIFS, "CIFS"},
               {KALO_CONN_HTTP, "HTTP/HTTPS"},
               {KALO_CONN_SFTP, "SFTP"},
               {KALO_CONN_NFS, "NFS"},
               {6, nullptr},
               {0, nullptr},
               {-1, nullptr},
               {14, nullptr}};
  for (const auto& c : cases) {
    const kalo::ConnType* type = kalo::ConnTypeOfCode(c.code);
    if (c.name == nullptr) {
      EXPECT_EQ(type, nullptr) << c.code;
      // The lookup for display gives a text even where the plain lookup gives null.
      EXPECT_STREQ(kalo::ShownConnTypeName(c.code), "UNKNOWN") << c.code;
      continue;
    }
    ASSERT_NE(type, nullptr) << c.code;
    EXPECT_STREQ(type->name, c.name);
    // The pointers are compared, so both lookups must reach the same table entry.
    EXPECT_EQ(kalo::ConnTypeNamed(c.name), type) << c.name;
    EXPECT_STREQ(Session::TypeName(c.code), c.name);
  }
  // Near misses: another case, the first part of "HTTP/HTTPS", the placeholder, nothing, and a
  // trailing blank.
  for (const char* name : {"cifs", "HTTP", "UNKNOWN", "", "SSH "}) {
    EXPECT_EQ(kalo::ConnTypeNamed(name), nullptr) << name;
  }
  // The five characters hold a NUL; a comparison that stopped there would see just "SSH".
  EXPECT_EQ(kalo::ConnTypeNamed(std::string("SSH\0x", 5)), nullptr);
}

// Only types with a server process of their own can have one ended.
TEST(ConnTypesTest, ServerNamesOnlyWhereAProcessServes) {
  for (const kalo::ConnType& type : kalo::kConnTypes) {
    const bool none =
        type.code == KALO_CONN_NFS || type.code == KALO_CONN_LOGIN || type.code == KALO_CONN_HTTP;
    // Checked both ways: a name where none belongs fails, and so does a missing one.
    EXPECT_EQ(type.server_name == nullptr, none) << type.name;
  }
}

TEST(ConnTypesTest, ThePageOffersTheTableNamesInItsOrder) {
  const std::string path = std::string(KALO_SOURCE_DIR) + "/web/js/rows.js";
  std::ifstream file(path);
  ASSERT_TRUE(file) << path;
  std::ostringstream source;
  source << file.rdbuf();
  std::string error;
  const std::vector<std::string> page = PageServiceNames(source.str(), &error);
  // Checked before the names, since a list read only in part could be mistaken for a real
  // difference.
  ASSERT_EQ(error, "") << path;
  std::vector<std::string> table;
  for (const kalo::ConnType& type : kalo::kConnTypes) table.emplace_back(type.name);
  // Order counts too, so a type added or moved in the table needs the same change in rows.js.
  EXPECT_EQ(page, table) << path << " lists the services otherwise than include/kalo/conn_types.h";
}

TEST(ConnTypesTest, ReadsThePageListAndRefusesOtherForms) {
  static const struct {
    const char* source;
    std::vector<std::string> names;
    bool refused;
  } cases[] = {
      {"export const SERVICES = ['A', 'B/C'];", {"A", "B/C"}, false},
      {"x;\nexport const SERVICES = [\n  'A',\n  'B',\n];\n", {"A", "B"}, false},
      {"export const SERVICES = ['A', NAME];", {"A"}, true},
      {"export const SERVICES = ['A' 'B'];", {}, true},
      {"const SERVICES = ['A'];", {}, true},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(PageServiceNames(c.source, &error), c.names) << c.source;
    EXPECT_EQ(!error.empty(), c.refused) << c.source << ": " << error;
  }
}

}  // namespace
