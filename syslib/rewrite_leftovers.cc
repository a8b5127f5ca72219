// Leftovers of killed rewrites. Uses openat (O_DIRECTORY|O_NOFOLLOW) of the access-time folder,
// fdopendir/readdir, fstatat (AT_SYMLINK_NOFOLLOW) and unlinkat: a link or a folder among the leftovers
// is never followed nor removed. The temporary file of a killed rewrite holds a copy of every session
// id; an access-time file whose line is gone holds a token nobody can use. A name is a session id only
// when it is plain (letters, digits, '-' and '_'), the only ids the host makes; the line of such an id
// starts with it in quotes and a colon.
#include "rewrite_leftovers.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cgi_lock.h"

namespace kalosys {

namespace {

constexpr char kAccessTimeSuffix[] = ".access.time";
constexpr size_t kTempSuffixSize = 6;  // mkostemp's XXXXXX

bool IsPlainId(const char* name, size_t size) {
  if (size == 0) return false;
  for (size_t i = 0; i < size; ++i) {
    const char c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_')) {
      return false;
    }
  }
  return true;
}

bool IsTempName(const std::string& name, const std::string& base) {
  const size_t size = 1 + base.size() + 1 + kTempSuffixSize;
  if (name.size() != size || name[0] != '.' || name.compare(1, base.size(), base) != 0 ||
      name[1 + base.size()] != '.') {
    return false;
  }
  for (size_t i = size - kTempSuffixSize; i < size; ++i) {
    const char c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool Before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Calls remove(name) for every regular file of the folder fd that was changed before since.
template <typename Wanted>
void RemoveOldFiles(int fd, const struct timespec& since, Wanted wanted) {
  const int list_fd = dup(fd);
  if (list_fd < 0) return;
  DIR* dir = fdopendir(list_fd);
  if (dir == nullptr) {
    close(list_fd);
    return;
  }
  std::vector<std::string> old;
  while (const struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!wanted(name)) continue;
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        Before(st.st_mtim, since)) {
      old.push_back(name);
    }
  }
  closedir(dir);
  for (const std::string& name : old) unlinkat(fd, name.c_str(), 0);
}

}  // namespace

LeftoverSweep::LeftoverSweep(int dir_fd, const std::string& base) : dir_fd_(dir_fd), base_(base) {
  wanted_ = SessionSectionTakenAt(&since_);
  if (!wanted_) return;
  access_fd_ =
      openat(dir_fd, (base + kAccessTimeSuffix).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

LeftoverSweep::~LeftoverSweep() {
  if (access_fd_ >= 0) close(access_fd_);
}

void LeftoverSweep::NoteNewContent(const std::vector<iovec>& pieces) {
  if (access_fd_ < 0) return;
  for (const iovec& piece : pieces) {
    const char* data = static_cast<const char*>(piece.iov_base);
    const char* end = data + piece.iov_len;
    for (const char* line = data; line < end;) {
      const char* line_end = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
      if (line_end == nullptr) line_end = end;
      if (*line == '"') {
        const char* quote =
            static_cast<const char*>(memchr(line + 1, '"', static_cast<size_t>(line_end - line - 1)));
        if (quote != nullptr && quote + 1 < line_end && quote[1] == ':' &&
            IsPlainId(line + 1, static_cast<size_t>(quote - line - 1))) {
          ids_.emplace(line + 1, quote);
        }
      }
      line = line_end + 1;
    }
  }
}

void LeftoverSweep::Run() {
  if (!wanted_) return;
  RemoveOldFiles(dir_fd_, since_, [this](const std::string& name) { return IsTempName(name, base_); });
  if (access_fd_ < 0) return;
  RemoveOldFiles(access_fd_, since_, [this](const std::string& name) {
    return IsPlainId(name.data(), name.size()) && ids_.count(name) == 0;
  });
}

}  // namespace kalosys
