// The order a listing request chooses for its rows: one text column, ascending or descending, compared
// as plain bytes so that the order never depends on the server's locale.
#include <cstring>

#include "session/session.h"
#include "session/text_bytes.h"

int CompareBytes(const std::string& a, const std::string& b) {
  return CompareRefs({a.data(), a.size()}, {b.data(), b.size()});
}

namespace {

// ASCII-only case folding: the direction is a protocol word, not a localised text.
bool EqualsIgnoringAsciiCase(const std::string& text, const char* word) {
  const size_t length = std::strlen(word);
  if (text.size() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned char w = static_cast<unsigned char>(word[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (w >= 'a' && w <= 'z') w = static_cast<unsigned char>(w - 'a' + 'A');
    if (c != w) return false;
  }
  return true;
}

}  // namespace

const std::string& Session::Compare::text(const Session& row) const {
  switch (key_) {
    case Session::Compare::kWho:
      return row.who;
    case Session::Compare::kFrom:
      return row.from;
    case Session::Compare::kDescr:
      return row.descr;
    case Session::Compare::kType:
      return row.type;
    default:
      return row.time;
  }
}

Session::Compare Session::Compare::FromRequest(const std::string& sort_by,
                                               const std::string& sort_direction) {
  static const struct {
    const char* name;
    int key;
  } kKeys[] = {{"time", kTime}, {"who", kWho}, {"from", kFrom}, {"descr", kDescr}, {"type", kType}};
  int key = kTime;
  for (const auto& entry : kKeys) {
    if (sort_by == entry.name) {
      key = entry.key;
      break;
    }
  }
  return Compare(key, EqualsIgnoringAsciiCase(sort_direction, "ASC"));
}

bool Session::Compare::operator()(const Session& a, const Session& b) const {
  const int order = CompareBytes(text(a), text(b));
  return ascending_ ? order < 0 : order > 0;
}
