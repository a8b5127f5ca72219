// Texts as plain bytes: a view of one held elsewhere, the one order of texts that every sort and fold
// uses, and their first bytes as numbers that order as the texts do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kalo/connlog_rows.h"

// Bytes of a text held elsewhere.
struct TextRef {
  const char* data;
  size_t size;
};

// Unsigned bytes over the shorter length, then the shorter first: -1, 0 or 1. memcmp compares as
// unsigned bytes, so UTF-8 lead bytes sort after ASCII and the order never depends on the locale.
inline int CompareRefs(const TextRef& a, const TextRef& b) {
  const size_t common = a.size < b.size ? a.size : b.size;
  const int by_bytes = common == 0 ? 0 : std::memcmp(a.data, b.data, common);
  if (by_bytes != 0) return by_bytes < 0 ? -1 : 1;
  if (a.size == b.size) return 0;
  return a.size < b.size ? -1 : 1;
}

// Eight bytes as one big-endian number, as the log's folded rows lay out their prefixes: where two
// such numbers differ, they order the bytes as CompareRefs does.
using kalo_rows::BigEndianWord;
