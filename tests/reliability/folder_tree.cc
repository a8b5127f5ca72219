// Walks trees with nftw without following links; files are read whole, as the trees of a test root are
// small, and written back with their modes for a copy.
#include "folder_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalorel {

namespace {

// True only when the end of the file was reached; after a read error content holds the part read
// so far.
bool ReadAll(const std::string& path, std::string* content) {
  content->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) content->append(buffer, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

bool WriteAll(const std::string& path, const std::string& content, mode_t mode) {
  // O_EXCL makes an existing file or link at path an error, so nothing is overwritten or written
  // through a link.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from what is done.
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // The umask may have cleared bits of the mode given to open, for example 0666 becoming 0644
  // under 022; fchmod puts them back.
  return fchmod(fd, mode) == 0 && close(fd) == 0;
}

std::string ReadLink(const std::string& path) {
  char target[4096];
  const ssize_t length = readlink(path.c_str(), target, sizeof(target));
  // readlink adds no terminating null, so the string is built from the returned length.
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// Only regular files are opened. A FIFO, socket or device keeps type '?' and empty content, so a
// snapshot cannot block on one.
TreeEntry EntryOf(const std::string& path, const struct stat& st) {
  TreeEntry entry;
  entry.mode = st.st_mode & 07777;
  entry.size = st.st_size;
  entry.mtime_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  if (S_ISREG(st.st_mode)) {
    entry.type = 'f';
    ReadAll(path, &entry.content);
  } else if (S_ISDIR(st.st_mode)) {
    entry.type = 'd';
  } else if (S_ISLNK(st.st_mode)) {
    entry.type = 'l';
    entry.content = ReadLink(path);
  }
  return entry;
}

// nftw takes no context; the walks of one thread at a time share these.
thread_local struct {
  std::string base;
  std::vector<std::string> skip;
  // Points at the local snapshot of SnapshotTree, so it is valid only while that call runs.
  TreeSnapshot* snapshot;
} walk;

int SnapshotEntry(const char* path, const struct stat* st, int /*type*/, struct FTW* /*ftw*/) {
  const std::string full = path;
  // base ends in a slash. With base "/t/r/", the path "/t/r/etc/a" becomes "etc/a", while the
  // folder itself, "/t/r", is shorter than base and becomes empty, stored as ".".
  const std::string relative = full.size() > walk.base.size() ? full.substr(walk.base.size()) : std::string();
  // Prefixes are compared as plain text, so "var" also drops "various". Returning 0 lets the walk
  // go on into a skipped folder, where each path below matches the same prefix.
  for (const std::string& prefix : walk.skip) {
    if (relative.compare(0, prefix.size(), prefix) == 0) return 0;
  }
  (*walk.snapshot)[relative.empty() ? "." : relative] = EntryOf(path, *st);
  return 0;
}

}  // namespace

TreeSnapshot SnapshotTree(const std::string& folder, const std::vector<std::string>& skip) {
  TreeSnapshot snapshot;
  walk.base = folder + "/";
  walk.skip = skip;
  walk.snapshot = &snapshot;
  // FTW_PHYS reports links as themselves instead of following them; 16 limits the folders nftw
  // holds open at once.
  nftw(folder.c_str(), SnapshotEntry, 16, FTW_PHYS);
  return snapshot;
}

// Removed and changed paths come first in path order, then the added ones. Times are compared for
// files only, even with with_times, so a folder's newer time alone is no change.
std::string TreeChanges(const TreeSnapshot& before, const TreeSnapshot& after, bool with_times) {
  std::string changes;
  for (const auto& entry : before) {
    const auto found = after.find(entry.first);
    if (found == after.end()) {
      changes += "removed " + entry.first + "\n";
    } else if (found->second.type != entry.second.type || found->second.mode != entry.second.mode ||
               found->second.size != entry.second.size || found->second.content != entry.second.content ||
               (with_times && entry.second.type == 'f' && found->second.mtime_ns != entry.second.mtime_ns)) {
      changes += "changed " + entry.first + "\n";
    }
  }
  for (const auto& entry : after) {
    if (before.count(entry.first) == 0) changes += "added " + entry.first + "\n";
  }
  return changes;
}

// Matches prefixes as the walk does, except that the top folder is already named "." here, so a
// prefix of "." drops it too.
TreeSnapshot Without(const TreeSnapshot& snapshot, const std::vector<std::string>& skip) {
  TreeSnapshot kept;
  for (const auto& entry : snapshot) {
    bool skipped = false;
    for (const std::string& prefix : skip)
      skipped = skipped || entry.first.compare(0, prefix.size(), prefix) == 0;
    if (!skipped) kept.insert(entry);
  }
  return kept;
}

bool CopyTree(const std::string& from, const std::string& to, std::string* error) {
  if (mkdir(to.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "mkdir " + to + ": " + strerror(errno);
    return false;
  }
  // Folders come before what they hold in the map's order, as "a" sorts before "a/b".
  for (const auto& entry : SnapshotTree(from)) {
    // The top folder exists by now and keeps its own mode; that of from is not carried over.
    if (entry.first == ".") continue;
    const std::string path = to + "/" + entry.first;
    bool ok = true;
    switch (entry.second.type) {
      case 'd':
        // A folder already there is accepted and takes the source's mode; chmod also restores bits
        // that the umask removed.
        ok = (mkdir(path.c_str(), entry.second.mode) == 0 || errno == EEXIST) &&
             chmod(path.c_str(), entry.second.mode) == 0;
        break;
      case 'f':
        ok = WriteAll(path, entry.second.content, entry.second.mode);
        break;
      case 'l':
        // The target is copied as written, so an absolute link still points to where the original
        // did.
        ok = symlink(entry.second.content.c_str(), path.c_str()) == 0;
        break;
      // Entries of type '?' are left out of the copy without an error.
      default:
        break;
    }
    // The first failure ends the copy, and what was made until then stays in to.
    if (!ok) {
      *error = "cannot copy " + entry.first + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace kalorel
