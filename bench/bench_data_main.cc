// kalo-bench-data: writes the benchmark data for bench/compare to standard output.
//
//   kalo-bench-data connlog ROWS [--seed N] [--non-ascii PERCENT]   # kalo-connlog import lines
//   kalo-bench-data sessions COUNT [--seed N]                       # a session file of web sessions
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bench/conn_data.h"

namespace {

constexpr char kUsage[] =
    "usage: kalo-bench-data connlog ROWS [--seed N] [--non-ascii PERCENT] | sessions COUNT [--seed N]";

// The first character must be a digit because strtoull would skip blanks and take a sign, turning
// "-1" into a huge value. "12x" fails at the end check, with value already overwritten. A number
// too large becomes ULLONG_MAX, which the range checks on the count and the percentage refuse.
bool ParseCount(const char* text, unsigned long long* value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  *value = strtoull(text, &end, 10);
  return end != nullptr && *end == '\0';
}

int Usage() {
  fprintf(stderr, "kalo-bench-data: %s\n", kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Program name, command and count make three, and options come in pairs, so a complete command
  // line has an odd argc; an even one means an option lacks its value.
  if (argc < 3 || argc % 2 == 0) return Usage();
  const std::string what = argv[1];
  unsigned long long count = 0;
  unsigned long long seed = kalobench::DataOptions().seed;
  unsigned long long non_ascii = static_cast<unsigned long long>(kalobench::DataOptions().non_ascii_percent);
  if (!ParseCount(argv[2], &count) || count > 100000000ull) return Usage();
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--seed" && ParseCount(argv[i + 1], &seed)) continue;
    // The bound is checked before the value is narrowed to int below. A failed test falls through
    // to the usage text.
    if (option == "--non-ascii" && what == "connlog" && ParseCount(argv[i + 1], &non_ascii) &&
        non_ascii <= 100) {
      continue;
    }
    return Usage();
  }

  std::string out;
  if (what == "connlog") {
    kalobench::DataOptions options;
    options.rows = static_cast<size_t>(count);
    options.seed = seed;
    options.non_ascii_percent = static_cast<int>(non_ascii);
    for (const kalobench::ConnRow& row : kalobench::MakeConnRows(options)) {
      out += kalobench::ImportLine(row);
      out += '\n';
    }
  } else if (what == "sessions") {
    out = kalobench::MakeSessionFile(static_cast<size_t>(count), seed);
  } else {
    return Usage();
  }
  // stdout is buffered, so a full disk may show only at the flush.
  if (fwrite(out.data(), 1, out.size(), stdout) != out.size() || fflush(stdout) != 0) {
    fprintf(stderr, "kalo-bench-data: cannot write the data\n");
    return 1;
  }
  return 0;
}
