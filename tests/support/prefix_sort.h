// The session list sorted on handles that carry the first bytes of each row's key, the way the
// listing methods once sorted it; the tests hold it to the list sort's order, and the benchmarks
// weigh it against Listing::Order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "session/list_sort.h"
#include "session/order.h"
#include "session/session.h"

// The first 24 bytes of a text (a whole time text, most addresses and names) as three big-endian
// numbers, zero-padded, and the text's length. Where the prefixes of two texts differ they order the
// texts as CompareBytes does (a pad byte sorts like the end of the shorter text); where they are equal
// and both texts are whole in them, the shorter text is the smaller; otherwise only the texts tell.
struct TextPrefix {
  static constexpr size_t kBytes = 24;

  uint64_t words[3];
  size_t size;

  static TextPrefix Of(const std::string& text);
  // True when the prefixes alone give CompareBytes of the two texts, stored in *order.
  static bool Decides(const TextPrefix& a, const TextPrefix& b, int* order) {
    for (int i = 0; i < 3; ++i) {
      if (a.words[i] != b.words[i]) {
        *order = a.words[i] < b.words[i] ? -1 : 1;
        return true;
      }
    }
    if (a.size > kBytes || b.size > kBytes) return false;
    *order = a.size == b.size ? 0 : (a.size < b.size ? -1 : 1);
    return true;
  }
};

// list.sort(compare), with the prefix of each row's key held beside its handle so that most
// comparisons never reach the row.
void SortSessionList(SessionList& list, const Session::Compare& compare);
