// The one way every program here opens a state file of a data root (the session file, the access-time
// and lock files, the audit log, the PAM session records): never through a symbolic link, never waiting
// on a FIFO or taking a terminal, and only a regular file. Uses openat (O_NOFOLLOW, O_NONBLOCK,
// O_NOCTTY, O_CLOEXEC), fstat and fcntl.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalo {

// Opens the file name in the folder dir_fd (AT_FDCWD for a path) for flags (O_RDONLY, or O_WRONLY or
// O_RDWR, with O_CREAT/O_APPEND and mode) and refuses what is not a regular file. Returns the
// descriptor, without O_NONBLOCK, and with st stores the file's status; or -1 with errno set: ENOENT
// for none, ELOOP for a link, EISDIR for a folder, EINVAL for another kind of file.
inline int OpenStateFile(int dir_fd, const char* name, int flags, mode_t mode = 0,
                         struct stat* st = nullptr) {
  const int fd = openat(dir_fd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat status;
  int err = 0;
  if (fstat(fd, &status) != 0) {
    err = errno;
  } else if (!S_ISREG(status.st_mode)) {
    err = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  }
  if (err != 0) {
    close(fd);
    errno = err;
    return -1;
  }
  // A regular file never blocks; clear the flag anyway so later reads and writes behave as usual.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (st != nullptr) *st = status;
  return fd;
}

}  // namespace kalo
