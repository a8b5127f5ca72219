// The fuzzer's data root. It lives in tmpfs when fuzz/run points TMPDIR there, since the library
// fsyncs every rewrite and a disk would make each input cost milliseconds.
#include "fuzz_root.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalofuzz {

namespace {

// The first call of FuzzRoot makes the process's one root, points KALO_ROOT at it and registers
// its removal at exit; later calls return the same path. RootPath goes through FuzzRoot, so asking
// for a path is enough to set this up. WriteFile and ReadFile report failure by returning false,
// while Fail aborts, which skips the exit handler and leaves the root on disk.
std::string* root_path = nullptr;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void RemoveRoot() {
  // FTW_DEPTH visits a folder's contents before the folder, since remove() takes only empty ones;
  // FTW_PHYS removes links without following them.
  if (root_path != nullptr) nftw(root_path->c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

const std::string& FuzzRoot() {
  if (root_path != nullptr) return *root_path;
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/kalo-fuzz.XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) Fail("cannot make a root from %s", pattern.c_str());
  root_path = new std::string(pattern);
  for (const char* folder : {"/run", "/var", "/etc"}) {
    if (mkdir((pattern + folder).c_str(), 0700) != 0) Fail("cannot make %s%s", pattern.c_str(), folder);
  }
  setenv("KALO_ROOT", pattern.c_str(), 1);
  atexit(RemoveRoot);
  return *root_path;
}

std::string RootPath(const std::string& relative) { return FuzzRoot() + "/" + relative; }

bool WriteFile(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".fuzz-tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    // A short write goes round again; an error leaves written below the size, which the check
    // after close catches.
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool ok = close(fd) == 0 && written == bytes.size();
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool ReadFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[8192];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes->append(buffer, static_cast<size_t>(n));
  close(fd);
  // n is 0 at the end of the file and -1 on a read error, when *bytes may hold a part.
  return n == 0;
}

void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fputs("kalo fuzz check failed: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  abort();
}

}  // namespace kalofuzz
