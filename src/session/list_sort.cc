// The sort of the listing methods: Session::Compare on a handle that carries the first 16 bytes of the
// row's key, compared as two big-endian numbers. Zero padding keeps that order the byte order of
// CompareBytes: where the prefixes differ they decide as CompareBytes would, and where they are equal
// the whole texts are compared.
#include "session/list_sort.h"

#include <cstdint>
#include <cstring>

namespace {

struct KeyedRow {
  uint64_t high;
  uint64_t low;
  const std::string* key;
  SessionList::iterator row;
};

uint64_t BigEndian(const unsigned char* bytes) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

// CompareBytes(a's key, b's key).
int Order(const KeyedRow& a, const KeyedRow& b) {
  if (a.high != b.high) return a.high < b.high ? -1 : 1;
  if (a.low != b.low) return a.low < b.low ? -1 : 1;
  return CompareBytes(*a.key, *b.key);
}

}  // namespace

void SortSessionList(SessionList& list, const Session::Compare& compare) {
  std::vector<KeyedRow> items;
  items.reserve(list.size());
  for (auto row = list.begin(); row != list.end(); ++row) {
    const std::string& key = compare.text(*row);
    unsigned char prefix[16] = {0};
    std::memcpy(prefix, key.data(), key.size() < sizeof prefix ? key.size() : sizeof prefix);
    items.push_back({BigEndian(prefix), BigEndian(prefix + 8), &key, row});
  }
  if (compare.ascending()) {
    SortLikeList(items, [](const KeyedRow& a, const KeyedRow& b) { return Order(a, b) < 0; });
  } else {
    SortLikeList(items, [](const KeyedRow& a, const KeyedRow& b) { return Order(a, b) > 0; });
  }
  RelinkInOrder(list, items);
}
