// Keyed lines of text files: the first line that begins with a key is read, or every such line is
// replaced or removed. These are state files: read with the state-file reader (never through a link,
// never from a FIFO or a device, at most kMaxStateFileSize), a link or another kind of file in the
// file's place is refused (ORVEX_ERR_INVALID) rather than used. A rewrite opens the file's folder
// (O_DIRECTORY|O_NOFOLLOW) and works relative to it: openat of the old file, openat (O_CREAT|O_EXCL|
// O_NOFOLLOW, mode 0600) of a temporary file ".NAME.XXXXXX" beside it, writev, fsync, fchmod and fchown
// to the old mode and owner, renameat over the old file and fsync of the folder: a crash leaves the old
// or the new file, never a torn one. A rewrite under the session file's section also sweeps what killed
// rewrites left (rewrite_leftovers.h). Every other line is kept byte for byte. Concurrent writers must
// be serialised by the caller (the session file's writers hold the CGI critical section); the rename
// alone keeps readers safe. Modes 0 and 2 are accepted and mean the same: the key is compared byte for
// byte at the start of the line. A key must be non-empty and, like a value, hold no line feed, so a
// call can never split or merge lines. Removing from a file that does not exist changes nothing and
// returns 0 without creating it; setting a value in one creates it with mode 0600 (the session file
// holds secrets), 0640 in a setgid folder its group may read (the web server's group, which lists the
// sessions and serves them anyway).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "err.h"
#include "file_io.h"
#include "rewrite_leftovers.h"
#include "root.h"

namespace {

bool ValidArguments(const char* path, const char* key, const char* value, int mode) {
  return path != nullptr && path[0] != '\0' && key != nullptr && key[0] != '\0' &&
         strchr(key, '\n') == nullptr && (value == nullptr || strchr(value, '\n') == nullptr) &&
         (mode == 0 || mode == 2);
}

bool LineHasKey(const std::string& content, size_t start, const char* key, size_t key_size) {
  return content.size() - start >= key_size && memcmp(content.data() + start, key, key_size) == 0;
}

// The start of the first line at or after the line start from that begins with key, or npos. Walks the
// line starts with memchr: a key tends to share a long prefix with its neighbours' keys, where a
// substring search does much worse than one comparison per line.
size_t FindKeyedLine(const std::string& content, size_t from, const char* key, size_t key_size) {
  while (from < content.size()) {
    if (LineHasKey(content, from, key, key_size)) return from;
    const void* end = memchr(content.data() + from, '\n', content.size() - from);
    if (end == nullptr) break;
    from = static_cast<size_t>(static_cast<const char*>(end) - content.data()) + 1;
  }
  return std::string::npos;
}

// Writes the pieces in order, in batches of writev, going on after short writes.
int WritePieces(int fd, std::vector<iovec>* pieces) {
  size_t next = 0;
  while (next < pieces->size()) {
    int batch = static_cast<int>(std::min<size_t>(pieces->size() - next, IOV_MAX));
    ssize_t n = writev(fd, pieces->data() + next, batch);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return -1;
    }
    size_t done = static_cast<size_t>(n);
    while (next < pieces->size() && done >= (*pieces)[next].iov_len) done -= (*pieces)[next++].iov_len;
    if (done > 0) {
      (*pieces)[next].iov_base = static_cast<char*>((*pieces)[next].iov_base) + done;
      (*pieces)[next].iov_len -= done;
    }
  }
  return 0;
}

// Creates a new temporary file ".base.XXXXXX" in dir_fd, mode 0600; its name in *temp. -1 (errno set)
// when none could be made.
int MakeTempFile(int dir_fd, const std::string& base, std::string* temp) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof(bytes), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(bytes))) {
      struct timespec ts;
      clock_gettime(CLOCK_MONOTONIC, &ts);
      unsigned long long mix = static_cast<unsigned long long>(ts.tv_nsec) * 2654435761u ^ getpid() ^ attempt;
      for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(mix >>= 7);
    }
    *temp = "." + base + ".";
    for (unsigned char byte : bytes) *temp += kLetters[byte % (sizeof(kLetters) - 1)];
    int fd = openat(dir_fd, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Replaces the file base of the folder dir_fd by the pieces. On failure the temporary file is removed
// and the file is untouched.
int ReplaceFile(int dir_fd, const std::string& base, std::vector<iovec>* pieces, const struct stat& old) {
  std::string temp;
  int fd = MakeTempFile(dir_fd, base, &temp);
  if (fd < 0) return KALO_FAIL_ERRNO(errno);
  int err = 0;
  if (WritePieces(fd, pieces) != 0 || fsync(fd) != 0 || fchmod(fd, old.st_mode & 07777) != 0) err = errno;
  // Keep the owner when this process may give the file away (root); otherwise it already owns it.
  if (err == 0 && (old.st_uid != geteuid() || old.st_gid != getegid()) &&
      fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) {
    err = errno;
  }
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && renameat(dir_fd, temp.c_str(), dir_fd, base.c_str()) != 0) err = errno;
  if (err != 0) {
    unlinkat(dir_fd, temp.c_str(), 0);
    return KALO_FAIL_ERRNO(err);
  }
  // The rename is done; a failed folder sync cannot undo it, so it does not fail the call.
  fsync(dir_fd);
  return 0;
}

// The open folder of path (never through a link in its last part) and the file's name in it.
class FileFolder {
 public:
  explicit FileFolder(const char* path) {
    const std::string whole = path;
    const size_t slash = whole.find_last_of('/');
    base_ = slash == std::string::npos ? whole : whole.substr(slash + 1);
    fd_ = open(kalosys::ParentDir(whole).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  ~FileFolder() {
    if (fd_ >= 0) close(fd_);
  }
  FileFolder(const FileFolder&) = delete;
  FileFolder& operator=(const FileFolder&) = delete;

  int fd() const { return fd_; }
  const std::string& base() const { return base_; }

 private:
  int fd_ = -1;
  std::string base_;
};

// A keyed file's new content, written straight from the old: the runs of other lines between the keyed
// lines, and line (null: none) in place of each, or at the end when there is none. changed counts the
// keyed lines (or 1 for the line added), differs tells whether the bytes change at all.
struct NewContent {
  std::vector<iovec> pieces;  // into content and line
  int changed = 0;
  bool differs = false;
};

NewContent Rewritten(const std::string& content, const char* key, const std::string* line) {
  NewContent next;
  auto add = [&next](const char* data, size_t size) {
    if (size > 0) next.pieces.push_back(iovec{const_cast<char*>(data), size});
  };
  const size_t key_size = strlen(key);
  size_t kept_from = 0;
  for (size_t at = FindKeyedLine(content, 0, key, key_size); at != std::string::npos;
       at = FindKeyedLine(content, at, key, key_size)) {
    size_t end = content.find('\n', at);
    const bool has_end = end != std::string::npos;
    if (!has_end) end = content.size();
    add(content.data() + kept_from, at - kept_from);
    ++next.changed;
    if (line != nullptr) {
      const size_t size = line->size() - (has_end ? 0 : 1);  // a last line without a line end stays so
      add(line->data(), size);
      next.differs = next.differs || size != end + (has_end ? 1 : 0) - at ||
                     memcmp(content.data() + at, line->data(), size) != 0;
    } else {
      next.differs = true;
    }
    at = kept_from = has_end ? end + 1 : end;
  }
  add(content.data() + kept_from, content.size() - kept_from);
  if (next.changed == 0 && line != nullptr) {
    if (!content.empty() && content.back() != '\n') add("\n", 1);
    add(line->data(), line->size());
    next.changed = 1;
    next.differs = true;
  }
  return next;
}

int SetLine(const char* path, const char* key, const char* value) {
  FileFolder folder(path);
  if (folder.fd() < 0) {
    if (errno == ENOENT && value == nullptr) return 0;
    return errno == ELOOP || errno == ENOTDIR ? KALO_FAIL(ORVEX_ERR_INVALID) : KALO_FAIL_ERRNO(errno);
  }
  if (folder.base().empty()) return KALO_FAIL(ORVEX_ERR_INVALID);
  std::string content;
  struct stat st;
  int read = kalosys::ReadStateFileAt(folder.fd(), folder.base().c_str(), &content, &st);
  if (read < 0) return -1;
  if (read == 0) {
    if (value == nullptr) return 0;
    struct stat dir;
    st.st_mode = fstat(folder.fd(), &dir) == 0 ? kalosys::NewFileMode(dir) : 0600;
    st.st_uid = geteuid();
    st.st_gid = getegid();
  }
  const std::string line = value != nullptr ? std::string(key) + value + "\n" : std::string();
  NewContent next = Rewritten(content, key, value != nullptr ? &line : nullptr);
  if (!next.differs) return next.changed;
  kalosys::LeftoverSweep sweep(folder.fd(), folder.base());
  sweep.NoteNewContent(next.pieces);
  if (ReplaceFile(folder.fd(), folder.base(), &next.pieces, st) != 0) return -1;
  sweep.Run();
  return next.changed;
}

}  // namespace

extern "C" int ORVEXFileGetLine(const char* path, const char* key, char* buffer, int size, int mode) {
  if (!ValidArguments(path, key, nullptr, mode) || buffer == nullptr || size <= 0) {
    return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  buffer[0] = '\0';
  return kalosys::NoThrow([&] {
    std::string content;
    int read = kalosys::ReadStateFile(path, &content);
    if (read == 0) return KALO_FAIL_ERRNO(ENOENT);
    if (read < 0) return -1;
    size_t key_size = strlen(key);
    int line_number = 1;
    for (size_t start = 0; start < content.size(); ++line_number) {
      size_t end = content.find('\n', start);
      if (end == std::string::npos) end = content.size();
      if (LineHasKey(content, start, key, key_size)) {
        size_t length = end - start;
        if (length > 0 && content[end - 1] == '\r') --length;
        if (length > static_cast<size_t>(size) - 1) length = static_cast<size_t>(size) - 1;
        memcpy(buffer, content.data() + start, length);
        buffer[length] = '\0';
        return line_number;
      }
      start = end + 1;
    }
    return 0;
  });
}

extern "C" int ORVEXFileSetLine(const char* path, const char* key, const char* value, int mode) {
  if (!ValidArguments(path, key, value, mode)) return KALO_FAIL(ORVEX_ERR_INVALID);
  return kalosys::NoThrow([&] { return SetLine(path, key, value); });
}
