// Sorting a session list the way the list's own merge sort does (libstdc++'s std::list::sort: runs of
// 2^k rows merged as a binary counter fills, then the partial runs from the last one forward), but on
// an array of handles to the rows. Every merge makes the same comparisons with the same tie rule, so
// the order is the list sort's for any comparator, while the array is walked in memory order.
#pragma once

#include <cstddef>
#include <vector>

#include "session/session.h"

// Orders items as std::list::sort(less) orders the same elements: stable, and with the same merges.
template <typename Item, typename Less>
void SortLikeList(std::vector<Item>& items, Less less) {
  const size_t n = items.size();
  if (n < 2) return;
  // The longest earlier run is the largest power of two not above n.
  std::vector<Item> scratch(n);
  // Merges the earlier run [lo, mid) with the later run [mid, hi); a later item goes first only when
  // it is less than the earlier one, as in std::list::merge. Only the earlier run is set aside: the
  // output never overtakes the later run's next item.
  auto merge = [&items, &scratch, &less](size_t lo, size_t mid, size_t hi) {
    if (lo == mid || mid == hi) return;
    Item* const left = scratch.data();
    const size_t left_size = mid - lo;
    for (size_t i = 0; i < left_size; ++i) left[i] = items[lo + i];
    size_t i = 0, j = mid, out = lo;
    while (i < left_size && j < hi) {
      if (less(items[j], left[i])) {
        items[out++] = items[j++];
      } else {
        items[out++] = left[i++];
      }
    }
    while (i < left_size) items[out++] = left[i++];
  };
  // The binary counter: whole runs of 2^(k+1) rows, each from the two runs of 2^k before it.
  for (size_t width = 1; width <= n / 2; width *= 2) {
    for (size_t lo = 0; lo + 2 * width <= n; lo += 2 * width) merge(lo, lo + width, lo + 2 * width);
  }
  // The runs left in the counter, one per set bit of n, merged from the last (shortest) forward.
  size_t tail = n;
  for (size_t width = 1; width <= n; width *= 2) {
    if ((n & width) == 0) continue;
    merge(tail - width, tail, n);
    tail -= width;
  }
}

// Puts the rows of list in the order of items, whose member row is an iterator into list.
template <typename Item>
void RelinkInOrder(SessionList& list, const std::vector<Item>& items) {
  SessionList sorted;
  for (const Item& item : items) sorted.splice(sorted.end(), list, item.row);
  list.swap(sorted);
}

// list.sort(less) for a comparison of two rows.
template <typename Less>
void SortSessionListBy(SessionList& list, Less less) {
  struct Item {
    SessionList::iterator row;
  };
  std::vector<Item> items;
  items.reserve(list.size());
  for (auto row = list.begin(); row != list.end(); ++row) items.push_back({row});
  SortLikeList(items, [&less](const Item& a, const Item& b) { return less(*a.row, *b.row); });
  RelinkInOrder(list, items);
}
