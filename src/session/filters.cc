// The tests of the two text filters: the search filter (any of five texts of a row contains the search
// text) and the user filter (the row's user is the given name), the rule of which user a connection
// belongs to, which the user filter shares with the actions. The search
// folds case by upper-casing both sides with the system library, so it folds exactly as far as the
// library does; a user's own rows are those of the same name but for ASCII letter case.
#include "session/filters.h"

#include <cstring>

#include "session/upper_case.h"

bool SearchTextUsable(const std::string& filter) {
  // Such a text is found in no row; the library would only see the part before the U+0000.
  if (filter.find('\0') != std::string::npos) return true;
  char upper[kUpperBufferSize] = {0};
  return UpperCaseFilter(filter, upper);
}

bool TextsMatchQuery(const char* const (&texts)[5], const char* query) {
  RowUpper upper;
  for (const char* text : texts) {
    // A text that cannot be upper-cased simply does not match; the others still may.
    const char* upper_text = upper.Of(text, true);
    if (upper_text != nullptr && std::strstr(upper_text, query) != nullptr) return true;
  }
  return false;
}

unsigned TextMatchState(const char* text, const char* query, bool query_ascii) {
  RowUpper upper;
  const char* ascii = upper.Ascii(text);
  if (ascii != nullptr) {
    return kTextAscii | (query_ascii && std::strstr(ascii, query) != nullptr ? kTextMatches : 0);
  }
  const char* upper_text = upper.Of(text, false);
  if (upper_text == nullptr) return kTextUnread;
  return std::strstr(upper_text, query) != nullptr ? kTextMatches : 0;
}

bool TextMatchesQuery(const char* text, const char* query, bool query_ascii) {
  RowUpper upper;
  const char* ascii = upper.Ascii(text);
  if (ascii != nullptr) return query_ascii && std::strstr(ascii, query) != nullptr;
  // Not ASCII: the library decides, and logs what it cannot upper-case.
  const char* upper_text = upper.Of(text, true);
  return upper_text != nullptr && std::strstr(upper_text, query) != nullptr;
}

bool UserKey(const std::string& name, std::string* key) {
  // A name the library cannot upper-case is refused as before, though only ASCII letters fold.
  char upper[kUpperBufferSize];
  if (!UpperCaseText(name.c_str(), upper, sizeof upper)) return false;
  key->resize(name.size());
  for (size_t i = 0; i < name.size(); ++i) (*key)[i] = AsciiUpper(name[i]);
  return true;
}

bool UserMatchesName(const char* who, const std::string& user_key) {
  char upper[kUpperBufferSize];
  if (!UpperCaseText(who, upper, sizeof upper)) return false;
  // Folding beyond ASCII would make ss the user of ß and admin that of admın: other accounts.
  size_t i = 0;
  for (; i < user_key.size(); ++i) {
    if (who[i] == '\0' || AsciiUpper(who[i]) != user_key[i]) return false;
  }
  return who[i] == '\0';
}

bool IsUsersConnection(const std::string& who, const std::string& user_key) {
  return who.find('\0') == std::string::npos && UserMatchesName(who.c_str(), user_key);
}

bool SessionMatchesQuery(const Session& row, const char* query) {
  const char* const texts[5] = {row.who.c_str(), row.from.c_str(), row.type.c_str(), row.descr.c_str(),
                                row.time.c_str()};
  return TextsMatchQuery(texts, query);
}

bool SessionIsUsers(const Session& row, const std::string& user_key) {
  return UserMatchesName(row.who.c_str(), user_key);
}
