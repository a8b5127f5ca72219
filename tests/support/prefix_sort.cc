// Session::Compare on a handle that carries the prefix of the row's key, so that most comparisons
// never reach the rows.
#include "prefix_sort.h"

#include <cstdint>
#include <cstring>

#include "session/order.h"
#include "session/text_bytes.h"

namespace {

struct KeyedRow {
  TextPrefix prefix;
  const std::string* key;
  SessionList::iterator row;
};

// CompareBytes(a's key, b's key).
int Order(const KeyedRow& a, const KeyedRow& b) {
  int order;
  return TextPrefix::Decides(a.prefix, b.prefix, &order) ? order : CompareBytes(*a.key, *b.key);
}

}  // namespace

TextPrefix TextPrefix::Of(const std::string& text) {
  unsigned char bytes[kBytes] = {0};
  std::memcpy(bytes, text.data(), text.size() < kBytes ? text.size() : kBytes);
  return {{BigEndianWord(bytes), BigEndianWord(bytes + 8), BigEndianWord(bytes + 16)}, text.size()};
}

void SortSessionList(SessionList& list, const Session::Compare& compare) {
  std::vector<KeyedRow> items;
  items.reserve(list.size());
  for (auto row = list.begin(); row != list.end(); ++row) {
    const std::string& key = compare.text(*row);
    items.push_back({TextPrefix::Of(key), &key, row});
  }
  if (compare.ascending()) {
    SortLikeList(items, [](const KeyedRow& a, const KeyedRow& b) { return Order(a, b) < 0; });
  } else {
    SortLikeList(items, [](const KeyedRow& a, const KeyedRow& b) { return Order(a, b) > 0; });
  }
  RelinkInOrder(list, items);
}
