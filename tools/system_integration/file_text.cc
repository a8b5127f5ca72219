// Uses open with O_NOFOLLOW, fstat, mkstemp, fchmod, fchown, fsync and rename; it leaves out locking,
// since only the administrator's kalo-system writes these files.
#include "file_text.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace kalosystem {

namespace {

// Reads errno, so it has to run before a close or unlink that could change it.
std::string Reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + strerror(errno);
}

// dirname may write into its argument and return a pointer into it, hence the private copy.
// "/etc/samba/smb.conf" gives "/etc/samba", a bare "smb.conf" gives ".".
std::string FolderOf(const std::string& path) {
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back('\0');
  return dirname(copy.data());
}

}  // namespace

bool ReadFileText(const std::string& path, FileText* file, std::string* error) {
  *file = FileText();
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A missing file counts as success; callers tell it apart by exists, which is set only after a
    // complete read.
    if (errno == ENOENT) return true;
    *error = Reason("cannot open", path);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "not a regular file: " + path;
    close(fd);
    return false;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Reason("cannot read", path);
      close(fd);
      return false;
    }
    if (n == 0) break;
    file->bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  file->exists = true;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644 becomes
  // 0644.
  file->mode = st.st_mode & 07777;
  file->owner = st.st_uid;
  file->group = st.st_gid;
  return true;
}

// The content comes from bytes; file supplies only owner, group and mode. Until the rename, path
// keeps its old content.
bool WriteFileAtomically(const std::string& path, const FileText& file, const std::string& bytes,
                         std::string* error) {
  const std::string folder = FolderOf(path);
  // Beside the target, so that the rename stays within one file system.
  std::string temp = path + ".kalo-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = Reason("cannot make a temporary file beside", path);
    return false;
  }
  temp = name.data();
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = Reason("cannot write", temp);
      ok = false;
    } else {
      // A write may take only part: after 4096 of 10000 bytes, the next starts at 4096 with 5904
      // left.
      done += static_cast<size_t>(n);
    }
  }
  // Owner first, since fchown can clear the setuid and setgid bits that fchmod then sets.
  if (ok && (fchown(fd, file.owner, file.group) != 0 || fchmod(fd, file.mode) != 0)) {
    *error = Reason("cannot set the owner and mode of", temp);
    ok = false;
  }
  // Synced before the rename, so a crash cannot leave path naming content that never reached the
  // disk.
  if (ok && fsync(fd) != 0) {
    *error = Reason("cannot sync", temp);
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    *error = Reason("cannot close", temp);
    ok = false;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    *error = Reason("cannot replace", path);
    ok = false;
  }
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  // Syncs the folder to make the rename itself durable. The new file is already in place, so a
  // failure here does not change the result.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace kalosystem
