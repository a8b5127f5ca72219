// Uses openat/mkdirat/fstatat(AT_SYMLINK_NOFOLLOW) below descriptors it opened itself, fchown and
// fchmod on open descriptors (never on paths), and fdopendir to walk a folder's files. A file with more
// than one hard link is refused: it may be another file's second name.
#include "root_layout.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "kalo/state_file.h"

namespace kalorootd {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct FolderRule {
  const char* parent;  // "" for the root itself
  const char* name;
  mode_t mode;
  bool web_group;  // group: the web user's, else root
};

// Parents come before their children.
// The lock file of the session file's critical section (the library's run/lock/cgi-<key>.lock).
constexpr char kSessionLockName[] = "cgi-1.lock";

const FolderRule kFolders[] = {
    {"", "etc", 0700, false},
    {"", "var", 02750, true},
    {"var", "cgi-state", 0700, false},
    {"", "run", 02750, true},
    {"run", "lock", 02750, true},
    {"run", "sessions.access.time", 0700, false},
    {"run", "pam-sessions", 0700, false},
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string Why(const std::string& path, const char* what) { return path + ": " + what; }

std::string WhyErrno(const std::string& path) { return path + ": " + strerror(errno); }

// Opens the folder name below dir_fd, making it with mode when missing. -1 with *error for a link or
// another kind of file in its place.
int OpenChildFolder(int dir_fd, const char* name, mode_t mode, bool create, const std::string& shown,
                    std::string* error) {
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT || !create) {
      *error = WhyErrno(shown);
      return -1;
    }
    if (mkdirat(dir_fd, name, mode) != 0 && errno != EEXIST) {
      *error = WhyErrno(shown);
      return -1;
    }
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *error = WhyErrno(shown);
      return -1;
    }
  }
  if (S_ISLNK(st.st_mode)) {
    *error = Why(shown, "is a symbolic link where a folder belongs: refused");
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = Why(shown, "is no folder: refused");
    return -1;
  }
  const int fd = openat(dir_fd, name, kFolderFlags);
  if (fd < 0) *error = WhyErrno(shown);
  return fd;
}

// Sets owner and mode of an open file or folder; false with *error. What is already right is left alone,
// and the mode is read back: without CAP_FSETID the kernel silently drops the setgid bit of a folder whose
// group the service is not in, and the web server's group would then lose the files made there.
bool Own(int fd, uid_t uid, gid_t gid, mode_t mode, const std::string& shown, std::string* error) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = WhyErrno(shown);
    return false;
  }
  if ((st.st_uid != uid || st.st_gid != gid) && fchown(fd, uid, gid) != 0) {
    *error = WhyErrno(shown);
    return false;
  }
  // fchown clears the setgid bit, so the mode is set after it, also when it looked right before.
  if (fstat(fd, &st) != 0 || ((st.st_mode & 07777) != mode && fchmod(fd, mode) != 0) || fstat(fd, &st) != 0) {
    *error = WhyErrno(shown);
    return false;
  }
  if ((st.st_mode & 07777) != mode) {
    *error = Why(shown, "keeps another mode than the one set (the service lacks CAP_FSETID?)");
    return false;
  }
  return true;
}

// The files directly in a folder: regular files get root as owner, the folder's group, and 0640 when
// the folder grants its group read, else 0600. Links and other kinds are left as they are (never
// followed); sub-folders are the rules' business.
bool RepairFiles(int dir_fd, const std::string& shown, std::string* error) {
  struct stat folder;
  if (fstat(dir_fd, &folder) != 0) {
    *error = WhyErrno(shown);
    return false;
  }
  const mode_t file_mode = (folder.st_mode & S_IRGRP) != 0 ? 0640 : 0600;
  const int walk_fd = dup(dir_fd);
  DIR* dir = walk_fd < 0 ? nullptr : fdopendir(walk_fd);
  if (dir == nullptr) {
    if (walk_fd >= 0) close(walk_fd);
    *error = WhyErrno(shown);
    return false;
  }
  bool ok = true;
  while (struct dirent* entry = readdir(dir)) {
    struct stat st;
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string file = shown + "/" + entry->d_name;
    Fd fd(kalo::OpenStateFile(dir_fd, entry->d_name, O_RDONLY, 0, &st));
    if (fd.get() < 0) continue;
    if (st.st_nlink != 1) {
      *error = Why(file, "has more than one name: refused");
      ok = false;
      break;
    }
    if (!Own(fd.get(), 0, folder.st_gid, file_mode, file, error)) {
      ok = false;
      break;
    }
  }
  closedir(dir);
  return ok;
}

// A file of the web server's group that exists from the start: the session file, so that readers find an
// empty list rather than none, and the session section's lock file, which the web server may open but not
// make.
bool PrepareGroupFile(int dir_fd, const char* name, gid_t web_gid, const std::string& shown,
                      std::string* error) {
  const std::string file = shown + "/" + name;
  struct stat st;
  Fd fd(kalo::OpenStateFile(dir_fd, name, O_RDONLY | O_CREAT, 0600, &st));
  if (fd.get() < 0 && (errno == EISDIR || errno == EINVAL)) {
    *error = Why(file, "is no plain file: refused");
    return false;
  }
  if (fd.get() < 0) {
    *error = errno == ELOOP ? Why(file, "is a symbolic link: refused") : WhyErrno(file);
    return false;
  }
  if (st.st_nlink != 1) {
    *error = Why(file, "is no plain file: refused");
    return false;
  }
  return Own(fd.get(), 0, web_gid, 0640, file, error);
}

// The absolute form of path, its names split; false for a name "..", which could lead anywhere.
bool SplitPath(const std::string& path, std::vector<std::string>* names, std::string* error) {
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      *error = WhyErrno(path);
      return false;
    }
    absolute = std::string(cwd) + "/" + path;
  }
  size_t at = 0;
  while (at < absolute.size()) {
    const size_t end = absolute.find('/', at);
    const std::string name = absolute.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (name == "..") {
      *error = Why(path, "holds \"..\": refused");
      return false;
    }
    if (!name.empty() && name != ".") names->push_back(name);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return true;
}

}  // namespace

int OpenTrustedFolder(const std::string& path, bool create, std::string* error) {
  std::vector<std::string> names;
  if (!SplitPath(path, &names, error)) return -1;
  Fd fd(open("/", kFolderFlags));
  if (fd.get() < 0) {
    *error = WhyErrno("/");
    return -1;
  }
  std::string shown;
  for (size_t i = 0; i < names.size(); ++i) {
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
      *error = WhyErrno(shown.empty() ? "/" : shown);
      return -1;
    }
    // Whoever may rename entries of a folder on the way could swap the root for another folder.
    const bool sticky = (st.st_mode & S_ISVTX) != 0;
    if (st.st_uid != 0 || ((st.st_mode & 022) != 0 && !sticky)) {
      *error = Why(shown.empty() ? "/" : shown, "may be changed by another user than root: refused");
      return -1;
    }
    shown += "/" + names[i];
    const bool last = i + 1 == names.size();
    const int child = OpenChildFolder(fd.get(), names[i].c_str(), 0700, create && last, shown, error);
    if (child < 0) return -1;
    // Below a sticky folder only an entry of root's own is safe from its owner.
    if (sticky && !last) {
      struct stat child_st;
      if (fstat(child, &child_st) != 0 || child_st.st_uid != 0) {
        close(child);
        *error = Why(shown, "belongs to another user than root: refused");
        return -1;
      }
    }
    fd.reset(child);
  }
  return fd.release();
}

bool PrepareRoot(const std::string& root, gid_t web_gid, std::string* error) {
  Fd root_fd(OpenTrustedFolder(root, false, error));
  if (root_fd.get() < 0) return false;
  if (!Own(root_fd.get(), 0, web_gid, 0750, root, error)) return false;
  for (const FolderRule& rule : kFolders) {
    Fd parent(dup(root_fd.get()));
    std::string shown = root;
    if (rule.parent[0] != '\0') {
      shown += std::string("/") + rule.parent;
      parent.reset(OpenChildFolder(root_fd.get(), rule.parent, 0700, false, shown, error));
      if (parent.get() < 0) return false;
    }
    shown += std::string("/") + rule.name;
    Fd folder(OpenChildFolder(parent.get(), rule.name, 0700, true, shown, error));
    if (folder.get() < 0) return false;
    if (!Own(folder.get(), 0, rule.web_group ? web_gid : 0, rule.mode, shown, error)) return false;
    if (!RepairFiles(folder.get(), shown, error)) return false;
    if (strcmp(rule.name, "run") == 0 && !PrepareGroupFile(folder.get(), "sessions", web_gid, shown, error))
      return false;
    if (strcmp(rule.name, "lock") == 0 &&
        !PrepareGroupFile(folder.get(), kSessionLockName, web_gid, shown, error))
      return false;
  }
  return true;
}

}  // namespace kalorootd
