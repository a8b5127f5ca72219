// The tests of the two text filters: the search filter (any of five texts of a row contains the search
// text) and the user filter (the row's user is the given name), the rule of which user a connection
// belongs to, which the user filter shares with the actions. The search
// folds case by upper-casing both sides with the system library, so it folds exactly as far as the
// library does; a user's own rows are those of the same name but for ASCII letter case.
#include "session/filters.h"

#include <climits>
#include <cstring>

#include "base/log.h"

namespace {

// Upper-cases text into buffer of size bytes; false (with a message when log) when the library cannot.
bool ToUpper(const char* text, char* buffer, size_t size, bool log = true) {
  buffer[0] = '\0';
  const int room = size < INT_MAX ? static_cast<int>(size) : INT_MAX;
  // Anything but a result of 0 or more leaves the buffer without a trustworthy text.
  if (ORVEXUnicodeUTF8StrUpper(text, buffer, room) < 0) {
    // A fixed text, kept word for word.
    if (log) KALO_LOG("ORVEXUnicodeUTF8StrUpper failed, str=%s.", text);
    return false;
  }
  // The library promises a NUL-terminated result; never read past the buffer even if it did not.
  buffer[room - 1] = '\0';
  return true;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

const char* RowUpper::Ascii(const char* text) {
  size_t size = 0;
  for (; size < sizeof small_ - 1; ++size) {
    const char c = text[size];
    if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) break;
    small_[size] = AsciiUpper(c);
  }
  if (text[size] == '\0') {
    small_[size] = '\0';
    return small_;
  }
  if (static_cast<unsigned char>(text[size]) >= 0x80) return nullptr;
  // Longer than the small buffer: the rest goes on in a large one.
  const size_t length = std::strlen(text);
  for (size_t i = size; i < length; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return nullptr;
  }
  large_.resize(length + 1);
  std::memcpy(&large_[0], small_, size);
  for (size_t i = size; i < length; ++i) large_[i] = AsciiUpper(text[i]);
  large_[length] = '\0';
  return large_.data();
}

const char* RowUpper::Of(const char* text, bool log) {
  // The library's upper-casing maps a code point to at most three, and never to more than three
  // times its UTF-8 bytes (U+0390 becomes six bytes), so no row text is too long to be searched.
  const size_t length = std::strlen(text);
  const size_t need = length < (INT_MAX - 1) / 3 ? 3 * length + 1 : INT_MAX;
  char* buffer = small_;
  size_t size = sizeof small_;
  if (need > size) {
    large_.resize(need);
    buffer = &large_[0];
    size = need;
  }
  return ToUpper(text, buffer, size, log) ? buffer : nullptr;
}

bool UpperCaseFilter(const std::string& text, char* upper) {
  return ToUpper(text.c_str(), upper, kUpperBufferSize);
}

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
  if (!ToUpper(name.c_str(), upper, sizeof upper)) return false;
  key->resize(name.size());
  for (size_t i = 0; i < name.size(); ++i) (*key)[i] = AsciiUpper(name[i]);
  return true;
}

bool UserMatchesName(const char* who, const std::string& user_key) {
  char upper[kUpperBufferSize];
  if (!ToUpper(who, upper, sizeof upper)) return false;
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

bool Session::withQuery(const char* query) const {
  const char* const texts[5] = {who.c_str(), from.c_str(), type.c_str(), descr.c_str(), time.c_str()};
  return TextsMatchQuery(texts, query);
}

bool Session::withUserQuery(const std::string& user_key) const {
  return UserMatchesName(who.c_str(), user_key);
}
