// The benchmark roots: generated rows stored through the library's own writer (one transaction), and a
// session file written as the host writes it.
#include "bench/bench_root.h"

#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <memory>

#include "bench/conn_data.h"
#include "kalo/kalo_sys_admin.h"
#include "recording_host.h"
#include "sources/service_sessions.h"
#include "sources/web_sessions.h"

namespace kalobench {

namespace {

[[noreturn]] void Die(const std::string& what) {
  fprintf(stderr, "bench: %s\n", what.c_str());
  abort();
}

}  // namespace

void WriteFileOrDie(const std::string& path, const std::string& content) {
  FILE* file = fopen(path.c_str(), "we");
  if (file == nullptr) Die("cannot write " + path);
  const bool written = fwrite(content.data(), 1, content.size(), file) == content.size();
  if (fclose(file) != 0 || !written) Die("cannot write " + path);
}

BenchRoot::BenchRoot(size_t rows) {
  if (!root_.ok()) Die("cannot make a root with etc/, var/ and run/");
  setenv("KALO_ROOT", root_.path().c_str(), 1);
  DataOptions options;
  options.rows = rows;
  {
    std::vector<ConnRow> data = MakeConnRows(options);
    std::vector<KALO_CURCONN> records = AsRecords(data);
    if (KALOCurConnAddList(records.data(), static_cast<int>(records.size())) < 0) {
      Die("cannot store the connections (error " + std::to_string(ORVEXErrGet()) + ")");
    }
  }
  // The generated rows' small blocks, freed, would be merged by the allocator on the next large
  // request, inside the first timed call (about 160 ms at 1M rows): merged here instead.
  malloc_trim(0);
  WriteFileOrDie(session_file(), MakeSessionFile(kWebSessions, options.seed));
}

const BenchRoot& BenchRoot::Use(size_t rows) {
  static std::map<size_t, std::unique_ptr<BenchRoot>> roots;
  std::unique_ptr<BenchRoot>& root = roots[rows];
  if (!root) root.reset(new BenchRoot(rows));
  setenv("KALO_ROOT", root->path().c_str(), 1);
  return *root;
}

const SessionList& GatheredList(size_t rows) {
  static std::map<size_t, SessionList> lists;
  auto found = lists.find(rows);
  if (found != lists.end()) return found->second;
  const BenchRoot& root = BenchRoot::Use(rows);
  kalohost::HostRequest request(kalotest::AdminContext());
  request.context().session_file = root.session_file();
  SessionList& list = lists[rows];
  if (!GetSDKSessions(list) || !GetHttpSessions(&request, list)) Die("cannot gather the connections");
  return list;
}

}  // namespace kalobench
