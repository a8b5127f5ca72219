// The two text filters that narrow a session list in place: the search filter (any of five texts of a
// row contains the search text) and the user filter (the row's user is the given name), and the rule
// of which user a connection belongs to, which the user filter shares with the actions. All fold case
// by upper-casing both sides with the system library, so they fold exactly as far as it does.
#include <cstring>

#include "base/log.h"
#include "session/session.h"

namespace {

// Upper-cases text into buffer; false (with a message) when the library cannot.
bool ToUpper(const char* text, char* buffer) {
  // Anything but a result of 0 or more leaves the buffer without a trustworthy text.
  if (ORVEXUnicodeUTF8StrUpper(text, buffer, kUpperBufferSize) < 0) {
    // A fixed text, kept word for word.
    KALO_LOG("ORVEXUnicodeUTF8StrUpper failed, str=%s.", text);
    return false;
  }
  // The library promises a NUL-terminated result; never read past the buffer even if it did not.
  buffer[kUpperBufferSize - 1] = '\0';
  return true;
}

template <typename RowTest>
bool KeepMatchingRows(const std::string& text, SessionList& list, RowTest keep) {
  char upper[kUpperBufferSize] = {0};
  if (!ToUpper(text.c_str(), upper)) return false;
  for (auto row = list.begin(); row != list.end();) {
    if (keep(*row, upper)) {
      ++row;
    } else {
      row = list.erase(row);
    }
  }
  return true;
}

}  // namespace

bool UpperCaseFilter(const std::string& text, char* upper) { return ToUpper(text.c_str(), upper); }

bool TextsMatchQuery(const char* const (&texts)[5], const char* query) {
  // Not cleared beyond its first byte: every use reads only the NUL-terminated text the library just
  // wrote, and clearing 4587 bytes for each row would cost more than upper-casing its texts.
  char upper[kUpperBufferSize];
  upper[0] = '\0';
  for (const char* text : texts) {
    // A text that cannot be upper-cased simply does not match; the others still may.
    if (!ToUpper(text, upper)) continue;
    if (std::strstr(upper, query) != nullptr) return true;
  }
  return false;
}

namespace {

// Upper-cases a short ASCII text into upper as the library would; false, with upper unset, for any
// other text.
bool UpperAscii(const char* text, char (&upper)[kUpperBufferSize]) {
  size_t size = 0;
  for (; size < sizeof upper - 1; ++size) {
    const char c = text[size];
    if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) break;
    upper[size] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (text[size] != '\0') return false;
  upper[size] = '\0';
  return true;
}

}  // namespace

unsigned TextMatchState(const char* text, const char* query, bool query_ascii) {
  char upper[kUpperBufferSize];
  if (UpperAscii(text, upper)) {
    return kTextAscii | (query_ascii && std::strstr(upper, query) != nullptr ? kTextMatches : 0);
  }
  upper[0] = '\0';
  if (ORVEXUnicodeUTF8StrUpper(text, upper, kUpperBufferSize) < 0) return kTextUnread;
  upper[kUpperBufferSize - 1] = '\0';
  return std::strstr(upper, query) != nullptr ? kTextMatches : 0;
}

bool TextMatchesQuery(const char* text, const char* query, bool query_ascii) {
  char upper[kUpperBufferSize];
  if (UpperAscii(text, upper)) return query_ascii && std::strstr(upper, query) != nullptr;
  // Not ASCII, or too long for the buffer: the library decides, and logs what it cannot upper-case.
  upper[0] = '\0';
  if (!ToUpper(text, upper)) return false;
  return std::strstr(upper, query) != nullptr;
}

bool UserKey(const std::string& name, std::string* key) {
  char upper[kUpperBufferSize];
  upper[0] = '\0';
  if (!ToUpper(name.c_str(), upper)) return false;
  key->assign(upper);
  return true;
}

bool UserMatchesName(const char* who, const char* user_key) {
  char upper[kUpperBufferSize];
  upper[0] = '\0';
  if (!ToUpper(who, upper)) return false;
  return std::strcmp(upper, user_key) == 0;
}

bool IsUsersConnection(const std::string& who, const std::string& user_key) {
  return UserMatchesName(who.c_str(), user_key.c_str());
}

bool Session::withQuery(const char* query) const {
  const char* const texts[5] = {who.c_str(), from.c_str(), type.c_str(), descr.c_str(), time.c_str()};
  return TextsMatchQuery(texts, query);
}

bool Session::withUserQuery(const char* name) const { return UserMatchesName(who.c_str(), name); }

bool SessionListWithQuery(const std::string& filter, SessionList& list) {
  return KeepMatchingRows(filter, list,
                          [](const Session& row, const char* upper) { return row.withQuery(upper); });
}

bool SessionListWithUserQuery(const std::string& name, SessionList& list) {
  return KeepMatchingRows(name, list,
                          [](const Session& row, const char* upper) { return row.withUserQuery(upper); });
}
