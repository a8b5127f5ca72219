// Whole-file reads. Uses open (O_CLOEXEC), fstat and read; reads until end of file rather than trusting
// st_size, because /proc files report a size of 0. No locking: the files read this way are replaced by
// rename when they change, so a reader sees the old or the new file whole.
#include "file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "err.h"

namespace kalosys {

int ReadWholeFile(const char* path, std::string* out, struct stat* st_out) {
  out->clear();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    return KALO_FAIL_ERRNO(errno);
  }
  struct stat st;
  int err = fstat(fd, &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : 0);
  if (err != 0) {
    close(fd);
    return KALO_FAIL_ERRNO(err);
  }
  size_t chunk = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
  size_t used = 0;
  for (;;) {
    if (out->size() - used < chunk) out->resize(used + chunk);
    ssize_t n = read(fd, &(*out)[used], out->size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      out->clear();
      return KALO_FAIL_ERRNO(err);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (chunk < (1u << 20)) chunk *= 2;
  }
  close(fd);
  out->resize(used);
  if (st_out != nullptr) *st_out = st;
  return 1;
}

}  // namespace kalosys
