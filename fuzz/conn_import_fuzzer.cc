// Fuzzes the connection-log import of kalo-connlog: the input's lines go through the tool's line
// parser as the import reads them (blank lines skipped), and the lines it takes are stored in a fresh
// log of a temporary root and read back. What the tool lists must import again: the JSON line of every
// record parses, into the same record whenever its texts are valid UTF-8 (other bytes are escaped as
// the JSON writer sees fit), and the stored records read back unchanged.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "conn_line.h"
#include "fuzz_root.h"
#include "kalo/kalo_sys_admin.h"

namespace {

constexpr char kDefaultTime[] = "2026/12/22 09:15:02";
// The store costs a transaction; a few dozen lines show what it does.
constexpr size_t kMaxStored = 64;

kalotools::ConnLineParser* parser = nullptr;
std::string* connlog = nullptr;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    int extra = 0;
    unsigned int code = 0, min = 0;
    if (c < 0x80) {
      ++p;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, code = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, code = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

bool IsBlank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

KALO_CURCONN View(const kalotools::ConnLine& line) {
  return KALO_CURCONN{line.pid,
                      const_cast<char*>(line.time.c_str()),
                      const_cast<char*>(line.from.c_str()),
                      const_cast<char*>(line.who.c_str()),
                      const_cast<char*>(line.descr.c_str()),
                      line.type};
}

bool Same(const kalotools::ConnLine& a, const KALO_CURCONN& b) {
  return a.pid == b.pid && a.type == b.type && a.time == b.time && a.from == b.from && a.who == b.who &&
         a.descr == b.descr;
}

void CheckListedLineImports(const kalotools::ConnLine& entry) {
  const std::string listed = kalotools::FormatConnLine(View(entry));
  kalotools::ConnLine again;
  std::string error;
  if (!parser->Parse(listed, kDefaultTime, &again, &error)) {
    kalofuzz::Fail("the listed line %s does not import: %s", listed.c_str(), error.c_str());
  }
  const bool utf8 = IsUtf8(entry.time) && IsUtf8(entry.from) && IsUtf8(entry.who) && IsUtf8(entry.descr);
  if (utf8 && !Same(again, View(entry))) kalofuzz::Fail("the listed line %s imports changed", listed.c_str());
}

void CheckStore(const std::vector<kalotools::ConnLine>& entries) {
  unlink(connlog->c_str());
  std::vector<KALO_CURCONN> records;
  for (const kalotools::ConnLine& entry : entries) records.push_back(View(entry));
  if (KALOCurConnAddList(records.data(), static_cast<int>(records.size())) != 0) {
    kalofuzz::Fail("storing %zu imported records failed", records.size());
  }
  KALO_CURCONN* stored = nullptr;
  const int count = KALOCurConnGet(&stored);
  if (count != static_cast<int>(entries.size())) {
    kalofuzz::Fail("%d records read back of %zu", count, entries.size());
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!Same(entries[i], stored[i])) kalofuzz::Fail("record %zu reads back changed", i);
  }
  free(stored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  connlog = new std::string(kalofuzz::RootPath("var/connlog.db"));
  parser = new kalotools::ConnLineParser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<kalotools::ConnLine> entries;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;  // getline keeps the line end
    const std::string line = text.substr(start, end - start);
    start = end;
    if (IsBlank(line)) continue;
    kalotools::ConnLine entry;
    std::string error;
    // The import stops at the first line it refuses and stores nothing.
    if (!parser->Parse(line, kDefaultTime, &entry, &error)) {
      if (error.empty()) kalofuzz::Fail("a refused line has no reason");
      return 0;
    }
    CheckListedLineImports(entry);
    if (entries.size() < kMaxStored) entries.push_back(entry);
  }
  if (!entries.empty()) CheckStore(entries);
  return 0;
}
