// Form decoding by hand: the format is small, and every byte of it is checked here.
#include "host/cgi/form_data.h"

#include <string.h>
#include <strings.h>

namespace kalocgi {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces out with the decoded bytes of [begin, end). Decoding never lengthens the text, so one
// reserve is enough. On false, out keeps what came before the bad byte.
bool Decode(const char* begin, const char* end, std::string* out) {
  out->clear();
  out->reserve(static_cast<size_t>(end - begin));
  for (const char* p = begin; p < end; ++p) {
    if (*p == '+') {
      out->push_back(' ');
    } else if (*p == '%') {
      // The distance counts the '%' itself, so a piece ending in "%4" is refused here instead of
      // taking digits from beyond its '=' or '&'.
      if (end - p < 3) return false;
      const int high = HexDigit(p[1]);
      const int low = HexDigit(p[2]);
      if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
      // "%4a" gives 4 * 16 + 10 = 74, the letter 'J'.
      out->push_back(static_cast<char>(high * 16 + low));
      p += 2;
    } else if (*p == '\0') {
      return false;
    } else {
      out->push_back(*p);
    }
  }
  return true;
}

}  // namespace

// Pairs are split before they are decoded, so "%26" and "%3D" stay data inside a name or value.
FormStatus ParseFormData(const std::string& text, FormFields* fields) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* pair_end = static_cast<const char*>(memchr(p, '&', static_cast<size_t>(end - p)));
    if (pair_end == nullptr) pair_end = end;
    if (pair_end != p) {  // "a=1&&b=2" has an empty pair, which says nothing
      const char* equals = static_cast<const char*>(memchr(p, '=', static_cast<size_t>(pair_end - p)));
      const char* name_end = equals != nullptr ? equals : pair_end;
      std::string name, value;
      if (!Decode(p, name_end, &name)) return FormStatus::kBadEscape;
      // Only the first '=' splits: "a=b=c" gives a the value "b=c", and a bare "a" gets an empty
      // value.
      if (equals != nullptr && !Decode(equals + 1, pair_end, &value)) return FormStatus::kBadEscape;
      if (name.empty()) return FormStatus::kNoName;
      // Names are compared decoded, so "a=1&%61=2" is a duplicate, as is a name left in fields by
      // an earlier call.
      if (!fields->emplace(std::move(name), std::move(value)).second) return FormStatus::kDuplicate;
    }
    p = pair_end + 1;
  }
  return FormStatus::kOk;
}

bool IsFormContentType(const std::string& content_type) {
  static const char kFormType[] = "application/x-www-form-urlencoded";
  constexpr size_t kLength = sizeof(kFormType) - 1;
  size_t start = content_type.find_first_not_of(" \t");
  if (start == std::string::npos || content_type.size() - start < kLength ||
      strncasecmp(content_type.c_str() + start, kFormType, kLength) != 0) {
    return false;
  }
  // The type must end here: a longer word that merely starts with it is refused.
  const size_t rest = content_type.find_first_not_of(" \t", start + kLength);
  return rest == std::string::npos || content_type[rest] == ';';
}

}  // namespace kalocgi
