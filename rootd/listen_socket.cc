// The folder is opened with O_NOFOLLOW and checked before anything is bound in it, so no link and no
// other user can decide where the socket lands; the mode is set by the umask at bind, so the socket is
// never reachable by others for a moment.
#include "listen_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "root_layout.h"

namespace kalorootd {

namespace {

constexpr int kBacklog = 64;
constexpr int kSystemdFirstFd = 3;

std::string WhyErrno(const std::string& path) { return path + ": " + strerror(errno); }

bool ParseNumber(const char* text, long* value) {
  if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  *value = strtol(text, &end, 10);
  return errno == 0 && *end == '\0';
}

// An integer option of systemd's socket, -1 when it cannot be read.
int SocketOption(int option) {
  int value = 0;
  socklen_t size = sizeof(value);
  return getsockopt(kSystemdFirstFd, SOL_SOCKET, option, &value, &size) == 0 ? value : -1;
}

}  // namespace

int BindServiceSocket(const std::string& path, gid_t gid, std::string* error) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct sockaddr_un address = {};
  // Bound under a name of its own and renamed into place once it listens, so whoever finds the path
  // can connect.
  const std::string bound_path = path + ".new";
  if (name.empty() || bound_path.size() >= sizeof(address.sun_path)) {
    *error = path + ": no usable socket path";
    return -1;
  }
  const int dir_fd = OpenTrustedFolder(folder, false, error);
  if (dir_fd < 0) return -1;
  struct stat st;
  bool ok = fstat(dir_fd, &st) == 0;
  if (ok && (st.st_uid != 0 || (st.st_mode & 022) != 0)) {
    *error = folder + ": the socket's folder must belong to root and be writable by root only";
    ok = false;
  } else if (ok && fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + ": something else than a socket is there: refused";
      ok = false;
    } else if (unlinkat(dir_fd, name.c_str(), 0) != 0) {
      *error = WhyErrno(path);
      ok = false;
    }
  }
  // A socket left by a start that died between its bind and its rename.
  const std::string bound_name = name + ".new";
  if (ok && fstatat(dir_fd, bound_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (!S_ISSOCK(st.st_mode) || unlinkat(dir_fd, bound_name.c_str(), 0) != 0)) {
    *error = bound_path + ": cannot be used for the socket";
    ok = false;
  }
  close(dir_fd);
  if (!ok) return -1;

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = WhyErrno(path);
    return -1;
  }
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, bound_path.c_str(), bound_path.size() + 1);
  const mode_t old_mask = umask(0117);
  const int bound = bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address));
  umask(old_mask);
  // The folder is root's alone, so the paths still name the socket just bound.
  if (bound != 0 || chown(bound_path.c_str(), 0, gid) != 0 || chmod(bound_path.c_str(), 0660) != 0 ||
      listen(fd, kBacklog) != 0 || rename(bound_path.c_str(), path.c_str()) != 0) {
    *error = WhyErrno(path);
    if (bound == 0) unlink(bound_path.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

int SystemdServiceSocket(std::string* error) {
  long pid = 0;
  long fds = 0;
  const bool given = ParseNumber(getenv("LISTEN_PID"), &pid) && ParseNumber(getenv("LISTEN_FDS"), &fds);
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  if (!given || pid != static_cast<long>(getpid())) {
    *error = "no socket from systemd (LISTEN_PID, LISTEN_FDS) and no --socket";
    return -1;
  }
  if (fds != 1) {
    *error = "systemd passed " + std::to_string(fds) + " sockets, not 1";
    return -1;
  }
  struct stat st;
  if (fstat(kSystemdFirstFd, &st) != 0 || !S_ISSOCK(st.st_mode) || SocketOption(SO_DOMAIN) != AF_UNIX ||
      SocketOption(SO_TYPE) != SOCK_STREAM || SocketOption(SO_ACCEPTCONN) != 1) {
    *error = "descriptor 3 is no listening Unix stream socket";
    return -1;
  }
  fcntl(kSystemdFirstFd, F_SETFD, FD_CLOEXEC);
  return kSystemdFirstFd;
}

}  // namespace kalorootd
