// kalo-report-stub: stands in for a status program such as smbstatus in the sync's tests. It prints
// the file that KALO_STUB_OUTPUT names (ignoring its arguments, as a report's options), over and over
// when KALO_STUB_FOREVER is set, and exits with KALO_STUB_EXIT (default 0). A program of the build
// rather than a shell script, so it runs under whatever the tests preload into the sync.
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

int main() {
  const char* path = getenv("KALO_STUB_OUTPUT");
  const char* exit_code = getenv("KALO_STUB_EXIT");
  if (path == nullptr) {
    fprintf(stderr, "kalo-report-stub: KALO_STUB_OUTPUT is not set\n");
    return 2;
  }
  std::ifstream in(path, std::ios::binary);
  std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool forever = getenv("KALO_STUB_FOREVER") != nullptr && !output.empty();
  // An endless report goes out in large writes, as a real program's would.
  if (forever) {
    const std::string once = output;
    while (output.size() < 65536) output += once;
  }
  do {
    if (fwrite(output.data(), 1, output.size(), stdout) != output.size() || fflush(stdout) != 0) return 3;
  } while (forever);
  return exit_code != nullptr ? atoi(exit_code) : 0;
}
