#include "history_match.h"

#include <string.h>

#include "err.h"
#include "kalo/kalo_sys.h"

namespace kalosys {

namespace {

// The listing's room for an upper-cased search text.
constexpr size_t kSearchRoom = 4587;

bool IsAscii(const char* text) {
  for (; *text != '\0'; ++text) {
    if (static_cast<unsigned char>(*text) >= 0x80) return false;
  }
  return true;
}

}  // namespace

int HistoryMatch::Prepare(const std::string& filter) {
  if (filter.size() >= kSearchRoom || filter.find('\0') != std::string::npos)
    return KALO_FAIL(ORVEX_ERR_INVALID);
  std::string upper(kSearchRoom, '\0');
  if (ORVEXUnicodeUTF8StrUpper(filter.c_str(), &upper[0], static_cast<int>(upper.size())) < 0) {
    return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  query_ = upper.c_str();
  query_ascii_ = IsAscii(query_.c_str());
  return 0;
}

bool HistoryMatch::TextHolds(const char* text) {
  const size_t length = strlen(text);
  if (IsAscii(text)) {
    // An ASCII text upper-cases to ASCII, which never holds a query that is not.
    if (!query_ascii_) return false;
    upper_.assign(text, length);
    for (char& c : upper_) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return strstr(upper_.c_str(), query_.c_str()) != nullptr;
  }
  // A code point upper-cases to at most three times its bytes.
  upper_.assign(3 * length + 1, '\0');
  if (ORVEXUnicodeUTF8StrUpper(text, &upper_[0], static_cast<int>(upper_.size())) < 0) return false;
  return strstr(upper_.c_str(), query_.c_str()) != nullptr;
}

bool HistoryMatch::Matches(const char* const* texts, int count) {
  for (int i = 0; i < count; ++i) {
    if (TextHolds(texts[i])) return true;
  }
  return false;
}

}  // namespace kalosys
