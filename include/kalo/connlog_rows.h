// The rows of the connection log as the listings show them, for the library that keeps them folded at
// write time and for the module that folds an older log itself: the user a row shows, the names of the
// type codes, the order of one process's records, which records fold into one row, and the key bytes
// that order rows as plain bytes do. Header-only, so both sides follow one copy of the rules.
#pragma once

#include <endian.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kalo/conn_types.h"
#include "kalo/kalo_sys.h"

namespace kalo_rows {

inline const char* Str(const char* text) { return text != nullptr ? text : ""; }

// The system account under the name administrators know it by; a null who as the empty text.
inline const char* ShownWho(const char* who) {
  if (who == nullptr) return "";
  return std::strcmp(who, "root") == 0 ? "admin" : who;
}

inline const char* TypeName(int code) { return kalo::ShownConnTypeName(code); }

inline bool IsNfs(const KALO_CURCONN& record) { return record.type == KALO_CONN_NFS; }

inline int CompareTexts(const char* a, const char* b) { return std::strcmp(Str(a), Str(b)); }

// The ties after the first texts: time, who, from and type (texts hold no NUL, so strcmp orders them
// as bytes).
inline int CompareTies(const KALO_CURCONN& a, const KALO_CURCONN& b) {
  int order = CompareTexts(a.time, b.time);
  if (order == 0) order = std::strcmp(ShownWho(a.who), ShownWho(b.who));
  if (order == 0) order = CompareTexts(a.from, b.from);
  if (order == 0) order = std::strcmp(TypeName(a.type), TypeName(b.type));
  return order;
}

// Two records of one process whose first texts (an NFS row's address, another's description) are
// equal.
inline int CompareAfterFirst(const KALO_CURCONN& a, const KALO_CURCONN& b) {
  if (IsNfs(a)) {
    const int by_descr = CompareTexts(a.descr, b.descr);
    if (by_descr != 0) return by_descr;
  }
  return CompareTies(a, b);
}

// Two records of one process: its other rows first, NFS rows by address, then by what they show.
inline int CompareInProcess(const KALO_CURCONN& a, const KALO_CURCONN& b) {
  if (IsNfs(a) != IsNfs(b)) return IsNfs(a) ? 1 : -1;
  const int by_first = IsNfs(a) ? CompareTexts(a.from, b.from) : CompareTexts(a.descr, b.descr);
  return by_first != 0 ? by_first : CompareAfterFirst(a, b);
}

// One row per server process; the one NFS server process serves every client, so its rows are told
// apart by address and kept from the process's other rows. A row without a process is its own.
inline bool SameProcessRow(const KALO_CURCONN& a, const KALO_CURCONN& b) {
  if (a.pid != b.pid || a.pid == 0 || IsNfs(a) != IsNfs(b)) return false;
  return !IsNfs(a) || std::strcmp(Str(a.from), Str(b.from)) == 0;
}

// Eight bytes as one big-endian number: where two such numbers differ, they order the bytes as plain
// unsigned bytes do.
inline uint64_t BigEndianWord(const unsigned char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return be64toh(word);
}

// The first 16 bytes of a text, zero-padded, as two big-endian numbers: where they differ they order
// the texts as bytes do. Returns true when the text is no longer.
inline bool TextPrefix(const char* data, size_t size, uint64_t (&prefix)[2]) {
  unsigned char bytes[16] = {0};
  std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
  prefix[0] = BigEndianWord(bytes);
  prefix[1] = BigEndianWord(bytes + 8);
  return size <= sizeof bytes;
}

// The place of a folded row in the log's own order (process, its NFS rows after its other rows and
// by address, a row without a process by all it shows) as bytes that memcmp orders so: the pid
// big-endian, then each text that decides with a NUL after it (texts hold no NUL, so a shorter text
// stays first). first is the row's first record.
inline std::string SourceKey(const KALO_CURCONN& first) {
  std::string key(4, '\0');
  for (int i = 0; i < 4; ++i) key[i] = static_cast<char>((first.pid >> (24 - 8 * i)) & 0xff);
  const bool nfs = IsNfs(first);
  key.push_back(nfs ? '\1' : '\0');
  const auto put = [&key](const char* text) {
    key.append(Str(text));
    key.push_back('\0');
  };
  if (nfs) put(first.from);
  if (first.pid != 0) return key;
  if (!nfs) put(first.descr);
  if (nfs) put(first.descr);
  put(first.time);
  put(ShownWho(first.who));
  put(first.from);
  put(TypeName(first.type));
  return key;
}

}  // namespace kalo_rows
