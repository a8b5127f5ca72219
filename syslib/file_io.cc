// Whole-file reads. Uses open/openat (O_CLOEXEC; state files through kalo::OpenStateFile, so a link
// is refused and a FIFO's open returns at once), fstat, fcntl and read; reads until end of file
// rather than trusting st_size, because /proc files report a size of 0. A state file's read stops with
// an error past kMaxStateFileSize. No locking: the files read this way are replaced by rename when they
// change, so a reader sees the old or the new file whole. A state file is made with O_CREAT|O_EXCL
// (never through a link) and fchmod, so its mode follows its folder rather than the caller's umask.
#include "file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "err.h"
#include "root.h"

namespace kalosys {

namespace {

// Reads fd to its end into *out, at most limit bytes (0: no limit). Returns 1, or -1 with the error set.
int ReadOpenFile(int fd, const struct stat& st, size_t limit, std::string* out) {
  size_t chunk = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
  if (limit > 0 && chunk > limit + 1) chunk = limit + 1;
  size_t used = 0;
  for (;;) {
    // Grown only when full: a file read whole in the first read needs no second, larger buffer.
    if (out->size() == used) out->resize(used + chunk);
    ssize_t n = read(fd, &(*out)[used], out->size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      out->clear();
      return KALO_FAIL_ERRNO(err);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (limit > 0 && used > limit) {
      out->clear();
      return KALO_FAIL(ORVEX_ERR_INVALID);
    }
    if (chunk < (1u << 20)) chunk *= 2;
    if (limit > 0 && used + chunk > limit + 1) chunk = limit + 1 - used;
  }
  out->resize(used);
  return 1;
}

}  // namespace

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
  int read = ReadOpenFile(fd, st, 0, out);
  close(fd);
  if (read == 1 && st_out != nullptr) *st_out = st;
  return read;
}

mode_t NewFileMode(const struct stat& folder, mode_t private_mode) {
  const bool shared = (folder.st_mode & S_ISGID) != 0 && (folder.st_mode & S_IRGRP) != 0;
  return shared ? (private_mode | S_IRGRP) : private_mode;
}

int OpenOrCreateStateFile(int dir_fd, const char* name, int flags, mode_t private_mode) {
  flags &= ~(O_CREAT | O_EXCL);
  struct stat folder;
  const mode_t mode = fstatat(dir_fd, ParentDir(name).c_str(), &folder, 0) == 0
                          ? NewFileMode(folder, private_mode)
                          : private_mode;
  // Made, or there already (a name removed in between is looked for again).
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = openat(dir_fd, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd >= 0) {
      if (fchmod(fd, mode) != 0) {
        int err = errno;
        close(fd);
        unlinkat(dir_fd, name, 0);
        errno = err;
        return -1;
      }
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    // A folder that refuses new files may still hold the file: a reader of a root it may not write.
    if (errno != EEXIST && errno != EACCES && errno != EROFS) return -1;
    const int create_err = errno;
    fd = OpenStateFile(dir_fd, name, flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    if (create_err != EEXIST) {
      errno = create_err;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

int ReadStateFileAt(int dir_fd, const char* name, std::string* out, struct stat* st_out) {
  out->clear();
  struct stat st;
  int fd = OpenStateFile(dir_fd, name, O_RDONLY, 0, &st);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    // A link, a FIFO or a device where a state file belongs is a malformed stored value; a folder
    // stays a read error, as for any reader.
    if (errno == ELOOP || errno == EINVAL) return KALO_FAIL(ORVEX_ERR_INVALID);
    return KALO_FAIL_ERRNO(errno);
  }
  int read = ReadOpenFile(fd, st, kMaxStateFileSize, out);
  close(fd);
  if (read == 1 && st_out != nullptr) *st_out = st;
  return read;
}

}  // namespace kalosys
