// Uses open and openat (O_DIRECTORY | O_NOFOLLOW), fstat, fstatat (AT_SYMLINK_NOFOLLOW), mkdirat,
// fdopendir, read, write, fchown and fchmod. Each step works on a descriptor the step before opened, so
// no path is looked up twice and a link planted in between is never followed. The home stays root's,
// 0700, until its files are in place; only then is it given to its user.
#include "home_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace kalosys {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool TrustedOwner(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

int Refuse(int err, const std::string& reason, std::string* problem) {
  *problem = reason;
  return -err;
}

std::string Joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Copies what is left of in to out; 0, or the errno of the first read or write that failed.
int CopyBytes(int in, int out) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errno : EIO;
      done += w;
    }
  }
}

// Copies the regular file name of skel_fd into home_fd, owned by uid:gid. Returns 0 or -errno.
int CopySkelFile(int skel_fd, int home_fd, const char* name, uid_t uid, gid_t gid) {
  const int in = openat(skel_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return -errno;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return 0;  // changed under us: not a file to copy
  }
  const int out = openat(home_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    const int err = errno;
    close(in);
    return -err;
  }
  int err = CopyBytes(in, out);
  if (err == 0 && (fchown(out, uid, gid) != 0 || fchmod(out, st.st_mode & 0777) != 0)) err = errno;
  if (close(out) != 0 && err == 0) err = errno;
  close(in);
  return -err;
}

// The top level's regular files, as useradd copies them; Debian's skeleton has no folders.
int CopySkel(const std::string& skel, int home_fd, uid_t uid, gid_t gid) {
  const int skel_fd = open(skel.c_str(), kDirFlags);
  if (skel_fd < 0) return errno == ENOENT ? 0 : -errno;
  DIR* dir = fdopendir(dup(skel_fd));
  if (dir == nullptr) {
    const int err = errno;
    close(skel_fd);
    return -err;
  }
  int rc = 0;
  while (const struct dirent* entry = readdir(dir)) {
    struct stat st;
    if (fstatat(skel_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    rc = CopySkelFile(skel_fd, home_fd, entry->d_name, uid, gid);
    if (rc != 0) break;
  }
  closedir(dir);
  close(skel_fd);
  return rc;
}

// The names of the absolute path base, without empty ones and "."; -EINVAL (with *problem) for a
// relative path or one holding "..".
int BaseNames(const std::string& base, std::vector<std::string>* names, std::string* problem) {
  if (base.empty() || base[0] != '/')
    return Refuse(EINVAL, "the home base " + base + " is no absolute path", problem);
  for (size_t at = 1; at <= base.size();) {
    size_t end = base.find('/', at);
    if (end == std::string::npos) end = base.size();
    const std::string name = base.substr(at, end - at);
    if (name == "..") return Refuse(EINVAL, "the home base " + base + " holds '..'", problem);
    if (!name.empty() && name != ".") names->push_back(name);
    at = end + 1;
  }
  return 0;
}

// The folder name (at path) below fd, whose status is st: made 0755 when missing below a folder that
// nobody else may write. Closes fd. The folder's descriptor, or -errno with *problem.
int StepDown(int fd, const struct stat& st, const std::string& name, const std::string& path,
             std::string* problem) {
  int next = openat(fd, name.c_str(), kDirFlags);
  if (next < 0 && errno == ENOENT && (st.st_mode & 022) == 0) {
    // The folder above is trusted and writable by nobody else, so what is made here stays ours.
    if (mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
      const int err = errno;
      close(fd);
      return Refuse(err, "cannot make " + path + ": " + strerror(err), problem);
    }
    next = openat(fd, name.c_str(), kDirFlags);
  }
  const int err = errno;
  close(fd);
  if (next >= 0) return next;
  // Linux answers ENOTDIR for a link opened with O_DIRECTORY | O_NOFOLLOW.
  const bool link = err == ELOOP || err == ENOTDIR;
  return Refuse(link ? ELOOP : err,
                path + (link ? " is a symbolic link or not a folder" : ": " + std::string(strerror(err))),
                problem);
}

// 0 when the folder fd at path is root's or ours and nobody else may write it (a sticky folder, as
// /tmp, is safe above the base: nobody else can move a folder of root's away); otherwise closes fd and
// answers -EPERM with *problem. Stores its status in *st.
int CheckBaseFolder(int fd, const std::string& path, bool last, struct stat* st, std::string* problem) {
  if (fstat(fd, st) != 0 || !TrustedOwner(*st)) {
    close(fd);
    return Refuse(EPERM, path + " belongs to another user", problem);
  }
  if ((st->st_mode & 022) != 0 && (last || (st->st_mode & S_ISVTX) == 0)) {
    close(fd);
    return Refuse(EPERM, path + " may be written by others", problem);
  }
  return 0;
}

}  // namespace

int OpenHomeBase(const std::string& base, std::string* problem) {
  std::vector<std::string> names;
  const int split = BaseNames(base, &names, problem);
  if (split != 0) return split;
  int fd = open("/", kDirFlags);
  if (fd < 0) return Refuse(errno, "cannot open /", problem);
  std::string path = "/";
  struct stat st;
  if (fstat(fd, &st) != 0 || !TrustedOwner(st) || (st.st_mode & 022) != 0) {
    close(fd);
    return Refuse(EPERM, "/ may be written by others", problem);
  }
  for (const std::string& name : names) {
    path = Joined(path, name);
    fd = StepDown(fd, st, name, path, problem);
    if (fd < 0) return fd;
    const int checked = CheckBaseFolder(fd, path, &name == &names.back(), &st, problem);
    if (checked != 0) return checked;
  }
  return fd;
}

int MakeHomeAt(int base_fd, const std::string& base, const std::string& name, uid_t uid, gid_t gid,
               const std::string& skel, std::string* problem) {
  const std::string home = Joined(base, name);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return Refuse(EINVAL, "no home for the name '" + name + "'", problem);
  }
  if (mkdirat(base_fd, name.c_str(), 0700) != 0) {
    const int err = errno;
    struct stat st;
    if (err == EEXIST && fstatat(base_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      return 0;
    }
    if (err == EEXIST)
      return Refuse(EEXIST, home + " is a symbolic link or not a folder; no home made", problem);
    return Refuse(err, "cannot make " + home + ": " + strerror(err), problem);
  }
  const int fd = openat(base_fd, name.c_str(), kDirFlags);
  if (fd < 0) {
    const int err = errno;
    return Refuse(err, "cannot open " + home + ": " + strerror(err), problem);
  }
  int rc = fchmod(fd, 0700) == 0 ? 0 : -errno;
  if (rc == 0) rc = CopySkel(skel, fd, uid, gid);
  // Given to its user even when a skeleton file failed: a folder of root's would stay unusable, since
  // an existing home is never touched again.
  if (fchown(fd, uid, gid) != 0 && rc == 0) rc = -errno;
  close(fd);
  if (rc != 0) return Refuse(-rc, "cannot make " + home + ": " + strerror(-rc), problem);
  return 0;
}

}  // namespace kalosys
