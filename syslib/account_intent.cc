// etc/accounts.pending: one "user NAME" line per touched user and one "password NAME SETTING" line per
// new password. The names are account names and the settings crypt's, so neither holds a blank or a
// line end. Uses open (O_NOFOLLOW), write, fchmod, fsync, rename and unlink; the writer of the record
// holds the user database's write lock, so one fixed temporary name serves.
#include "account_intent.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "err.h"
#include "file_io.h"
#include "root.h"

namespace kalosys {

namespace {

constexpr char kIntent[] = "etc/accounts.pending";
constexpr char kIntentTemp[] = "etc/.accounts.pending.new";

int WriteWhole(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    written += static_cast<size_t>(n);
  }
  return 0;
}

void SyncFolder(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

std::string HashSetting(const std::string& hash) {
  const size_t dollar = hash.rfind('$');
  return dollar == std::string::npos || dollar == 0 ? hash.substr(0, 2) : hash.substr(0, dollar);
}

int WriteAccountIntent(const AccountIntent& intent) {
  std::string text;
  for (const std::string& name : intent.names) text += "user " + name + "\n";
  for (const auto& [name, setting] : intent.passwords) text += "password " + name + " " + setting + "\n";
  const std::string temp = RootPath(kIntentTemp), path = RootPath(kIntent);
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return KALO_FAIL_ERRNO(errno);
  int err = WriteWhole(fd, text);
  if (err == 0 && fchmod(fd, 0600) != 0) err = errno;
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(temp.c_str());
    return KALO_FAIL_ERRNO(err);
  }
  SyncFolder(ParentDir(path));
  return 0;
}

int ReadAccountIntent(AccountIntent* intent) {
  *intent = AccountIntent();
  std::string text;
  const int read = ReadStateFile(RootPath(kIntent).c_str(), &text);
  if (read <= 0) return read;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, name, setting;
    words >> kind >> name;
    if (name.empty()) continue;
    if (kind == "user") intent->names.insert(name);
    if (kind == "password" && (words >> setting)) {
      intent->names.insert(name);
      intent->passwords[name] = setting;
    }
  }
  return 1;
}

int RemoveAccountIntent() {
  const std::string path = RootPath(kIntent);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return KALO_FAIL_ERRNO(errno);
  SyncFolder(ParentDir(path));
  return 0;
}

}  // namespace kalosys
