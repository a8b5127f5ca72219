// Internal: clearing what a writer killed in the middle of a rewrite left beside a keyed file.
#pragma once

#include <sys/uio.h>
#include <time.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace kalosys {

// The sweep of one rewrite of the file base in the folder dir_fd. Only a process that holds the session
// file's section sweeps (no other writer can be half way then), and only what was last changed before
// it took the section, so nothing of a writer that does not take it is touched.
class LeftoverSweep {
 public:
  // Readies the sweep; does nothing when this process does not hold the section.
  LeftoverSweep(int dir_fd, const std::string& base);
  ~LeftoverSweep();
  LeftoverSweep(const LeftoverSweep&) = delete;
  LeftoverSweep& operator=(const LeftoverSweep&) = delete;

  // Takes note of the session ids of the new file's content, given as the pieces a rewrite writes (each
  // one starting at a line start), when there is an access-time folder to sweep.
  void NoteNewContent(const std::vector<iovec>& pieces);

  // Removes the rewrite's temporary files ("." base ".XXXXXX") and, in base ".access.time", the files
  // of sessions that are not in the new content. Failures are ignored: a leftover does no harm.
  void Run();

 private:
  bool wanted_ = false;
  struct timespec since_ = {};
  int dir_fd_ = -1;
  std::string base_;
  int access_fd_ = -1;
  std::unordered_set<std::string> ids_;
};

}  // namespace kalosys
