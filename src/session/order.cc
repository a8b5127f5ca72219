// The order of a listing's rows, and the one byte order of texts it rests on.
#include "session/order.h"

#include <cstring>

#include "session/text_bytes.h"

int CompareBytes(const std::string& a, const std::string& b) {
  return CompareRefs({a.data(), a.size()}, {b.data(), b.size()});
}

namespace {

// ASCII-only case folding: the direction is a protocol word, not a localised text.
bool EqualsIgnoringAsciiCase(const std::string& text, const char* word) {
  const size_t length = std::strlen(word);
  // Checking sizes first keeps word[i] in range below, and a text with a trailing U+0000 ("ASC"
  // plus one byte, size 4) is refused.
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

// Must return a reference into row itself, because SortSessionList keeps its address until the
// rows are relinked.
const std::string& SessionOrder::text(const Session& row) const {
  switch (key_) {
    case kWho:
      return row.who;
    case kFrom:
      return row.from;
    case kDescr:
      return row.descr;
    case kType:
      return row.type;
    // Takes kTime and also any int outside Key, which the constructor accepts unchecked.
    default:
      return row.time;
  }
}

SessionOrder SessionOrder::FromRequest(const std::string& sort_by, const std::string& sort_direction) {
  static const struct {
    const char* name;
    int key;
  } kKeys[] = {{"time", kTime}, {"who", kWho}, {"from", kFrom}, {"descr", kDescr}, {"type", kType}};
  // Stays the key for an empty or unknown sort_by; names match case-sensitively, so "Who" sorts by
  // time.
  int key = kTime;
  for (const auto& entry : kKeys) {
    if (sort_by == entry.name) {
      key = entry.key;
      break;
    }
  }
  // Any direction but "ASC" in some letter case, the empty text included, gives descending.
  return SessionOrder(key, EqualsIgnoringAsciiCase(sort_direction, "ASC"));
}

bool SessionOrder::operator()(const Session& a, const Session& b) const {
  const int order = CompareBytes(text(a), text(b));
  // Equal texts give false both ways, as a strict order needs; negating the ascending result would
  // break that and the stable order of ties.
  return ascending_ ? order < 0 : order > 0;
}
