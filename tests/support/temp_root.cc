// Temporary data roots for integration tests.
#include "temp_root.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalotest {

namespace {

// Makes a uniquely named folder, with etc, var and run in it unless told otherwise, and removes
// the tree when the TempRoot is destroyed. An empty path_ means there is no root, either because
// mkdtemp failed or because a subfolder could not be made, and RemoveTree then does nothing.
// RemoveEntry returns 0 even after a failed removal, so nftw goes on to the other entries.
int RemoveEntry(const char* path, const struct stat* /*st*/, int type, struct FTW* /*ftw*/) {
  if (type == FTW_DP || type == FTW_D || type == FTW_DNR) {
    rmdir(path);
  } else {
    unlink(path);
  }
  return 0;
}

}  // namespace

void RemoveTree(const std::string& path) {
  // FTW_DEPTH visits contents before their folder, as rmdir needs; FTW_PHYS keeps links from being
  // followed out of the tree.
  if (!path.empty()) nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

TempRoot::TempRoot(Folders folders) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/kalo-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer.
  if (mkdtemp(&pattern[0]) == nullptr) return;
  path_ = pattern;
  if (folders == Folders::kNone) return;
  for (const char* folder : {"etc", "var", "run"}) {
    if (!MakeFolder(folder)) {
      RemoveTree(path_);
      path_.clear();
      return;
    }
  }
}

TempRoot::~TempRoot() { RemoveTree(path_); }

bool TempRoot::WriteFile(const std::string& relative, const std::string& content, int mode) const {
  const std::string path = Path(relative);
  // mode counts only when the file is created, and the umask still applies.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0;
}

std::string TempRoot::ReadFile(const std::string& relative) const { return ReadWholeFile(Path(relative)); }

// An unreadable file and an empty one both give the empty text.
std::string ReadWholeFile(const std::string& path) {
  std::string content;
  FILE* in = fopen(path.c_str(), "re");
  if (in == nullptr) return content;
  char buffer[8192];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) content.append(buffer, n);
  fclose(in);
  return content;
}

bool TempRoot::MakeFolder(const std::string& relative) const {
  std::string path = path_;
  size_t at = 0;
  while (at <= relative.size()) {
    size_t end = relative.find('/', at);
    if (end == std::string::npos) end = relative.size();
    // Empty parts are skipped: "a//b/" makes a and then a/b.
    if (end > at) {
      path += "/" + relative.substr(at, end - at);
      if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    at = end + 1;
  }
  return true;
}

}  // namespace kalotest
