// kalo-bench-data: writes the benchmark data for bench/compare to standard output.
//
//   kalo-bench-data connlog ROWS [--seed N]     # kalo-connlog import lines, one connection each
//   kalo-bench-data sessions COUNT [--seed N]   # a session file of COUNT web sessions
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bench/conn_data.h"

namespace {

constexpr char kUsage[] = "usage: kalo-bench-data connlog ROWS [--seed N] | sessions COUNT [--seed N]";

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
  if (argc != 3 && argc != 5) return Usage();
  const std::string what = argv[1];
  unsigned long long count = 0;
  unsigned long long seed = kalobench::DataOptions().seed;
  if (!ParseCount(argv[2], &count) || count > 100000000ull) return Usage();
  if (argc == 5 && (std::string(argv[3]) != "--seed" || !ParseCount(argv[4], &seed))) return Usage();

  std::string out;
  if (what == "connlog") {
    kalobench::DataOptions options;
    options.rows = static_cast<size_t>(count);
    options.seed = seed;
    for (const kalobench::ConnRow& row : kalobench::MakeConnRows(options)) {
      out += kalobench::ImportLine(row);
      out += '\n';
    }
  } else if (what == "sessions") {
    out = kalobench::MakeSessionFile(static_cast<size_t>(count), seed);
  } else {
    return Usage();
  }
  if (fwrite(out.data(), 1, out.size(), stdout) != out.size() || fflush(stdout) != 0) {
    fprintf(stderr, "kalo-bench-data: cannot write the data\n");
    return 1;
  }
  return 0;
}
