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
  std::vector<Item> scratch(n);
  // Merges the earlier run [lo, mid) with the later run [mid, hi); a later item goes first only when
  // it is less than the earlier one, as in std::list::merge.
  auto merge = [&items, &scratch, &less](size_t lo, size_t mid, size_t hi) {
    if (lo == mid || mid == hi) return;
    for (size_t i = lo; i < hi; ++i) scratch[i] = items[i];
    size_t i = lo, j = mid, out = lo;
    while (i < mid && j < hi) {
      if (less(scratch[j], scratch[i])) {
        items[out++] = scratch[j++];
      } else {
        items[out++] = scratch[i++];
      }
    }
    while (i < mid) items[out++] = scratch[i++];
    while (j < hi) items[out++] = scratch[j++];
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

// list.sort(compare), with the first 16 bytes of each row's key held beside its handle so that most
// comparisons never reach the row.
void SortSessionList(SessionList& list, const Session::Compare& compare);
