// Folder trees for tests: a snapshot of everything under a folder, to show that nothing there changed,
// and a copy of a folder, to give each case a fresh root made from one template.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace kalorel {

struct TreeEntry {
  char type = '?';  // 'f' file, 'd' folder, 'l' symbolic link, '?' anything else
  mode_t mode = 0;
  off_t size = 0;
  long long mtime_ns = 0;
  std::string content;  // of a file, or the target of a link
};

// Relative path -> entry, for everything under folder except paths under the relative prefixes of skip.
typedef std::map<std::string, TreeEntry> TreeSnapshot;

TreeSnapshot SnapshotTree(const std::string& folder, const std::vector<std::string>& skip = {});

// One line per path that was added, removed or changed between the snapshots; "" when none. With
// with_times, a file whose modification time changed counts as changed too.
std::string TreeChanges(const TreeSnapshot& before, const TreeSnapshot& after, bool with_times);

// The snapshot without the paths under the relative prefixes of skip.
TreeSnapshot Without(const TreeSnapshot& snapshot, const std::vector<std::string>& skip);

// Copies the files, folders and links under from into the folder to (made when missing), modes kept.
bool CopyTree(const std::string& from, const std::string& to, std::string* error);

}  // namespace kalorel
