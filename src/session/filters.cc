// The two text filters that narrow a session list in place: the search filter (any of five texts of a
// row contains the search text) and the user filter (the row's user is the given name), and the rule
// of which user a connection belongs to, which the user filter shares with the actions. All fold case
// by upper-casing both sides with the system library, so they fold exactly as far as it does.
#include <cstring>

#include "module/log.h"
#include "session/session.h"

namespace {

// Room for the upper-cased form of any text the logs hold; larger texts fail to upper-case.
constexpr int kUpperBufferSize = 4587;

// Upper-cases text into buffer; false (with a message) when the library cannot.
bool ToUpper(const std::string& text, char* buffer) {
  // Anything but a result of 0 or more leaves the buffer without a trustworthy text.
  if (ORVEXUnicodeUTF8StrUpper(text.c_str(), buffer, kUpperBufferSize) < 0) {
    KALO_LOG("ORVEXUnicodeUTF8StrUpper failed, str=%s.", text.c_str());
    return false;
  }
  // The library promises a NUL-terminated result; never read past the buffer even if it did not.
  buffer[kUpperBufferSize - 1] = '\0';
  return true;
}

template <typename RowTest>
bool KeepMatchingRows(const std::string& text, SessionList& list, RowTest keep) {
  char upper[kUpperBufferSize] = {0};
  if (!ToUpper(text, upper)) return false;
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

bool Session::withQuery(const char* query) const {
  // Not cleared beyond its first byte: every use reads only the NUL-terminated text the library just
  // wrote, and clearing 4587 bytes for each row would cost more than upper-casing its texts.
  char upper[kUpperBufferSize];
  upper[0] = '\0';
  const std::string* texts[] = {&who, &from, &type, &descr, &time};
  for (const std::string* text : texts) {
    // A text that cannot be upper-cased simply does not match; the others still may.
    if (!ToUpper(*text, upper)) continue;
    if (std::strstr(upper, query) != nullptr) return true;
  }
  return false;
}

bool Session::withUserQuery(const char* name) const { return IsUsersConnection(who, name); }

bool UserKey(const std::string& name, std::string* key) {
  char upper[kUpperBufferSize];
  upper[0] = '\0';
  if (!ToUpper(name, upper)) return false;
  key->assign(upper);
  return true;
}

bool IsUsersConnection(const std::string& who, const std::string& user_key) {
  std::string key;
  return UserKey(who, &key) && key == user_key;
}

bool SessionListWithQuery(const std::string& filter, SessionList& list) {
  return KeepMatchingRows(filter, list,
                          [](const Session& row, const char* upper) { return row.withQuery(upper); });
}

bool SessionListWithUserQuery(const std::string& name, SessionList& list) {
  return KeepMatchingRows(name, list,
                          [](const Session& row, const char* upper) { return row.withUserQuery(upper); });
}
