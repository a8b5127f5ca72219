// Temporary data roots for the benchmarks, one per number of connections, made once per process with
// the real system library: var/connlog.db with the generated rows and run/sessions with web sessions.
// Every root is removed when the process ends.
#pragma once

#include <cstddef>
#include <string>

#include "session/session.h"
#include "temp_root.h"

namespace kalobench {

// Web sessions in each benchmark root's session file.
constexpr size_t kWebSessions = 200;

class BenchRoot {
 public:
  // The root with rows connections, made on first use; it becomes the library's root ($KALO_ROOT).
  // Aborts the benchmark program when the root cannot be made: no number measured without it is real.
  static const BenchRoot& Use(size_t rows);

  explicit BenchRoot(size_t rows);
  BenchRoot(const BenchRoot&) = delete;
  BenchRoot& operator=(const BenchRoot&) = delete;

  const std::string& path() const { return root_.path(); }
  std::string session_file() const { return root_.Path("run/sessions"); }

 private:
  kalotest::TempRoot root_;
};

// Every connection of the root with rows connections, gathered as "list" gathers them (service
// connections, then web sessions), before any filter or sort. Made once per size and kept.
const SessionList& GatheredList(size_t rows);

// Writes content to path, replacing it; aborts on failure.
void WriteFileOrDie(const std::string& path, const std::string& content);

}  // namespace kalobench
