// The machine's view of users.db, kept for Debian's libnss-extrausers (passwd, group, shadow of its
// folder) and pam_unix (the shadow line carries the crypt hash). Uses open (O_CREAT | O_EXCL |
// O_NOFOLLOW), write, fchown, fchmod, fsync, rename and unlink, and openat, fdopendir, fstatat and
// unlinkat for the sweep; every file is written to a temporary name in the same folder and renamed, so
// a reader sees the old or the new file whole, and the old bytes are kept in memory until the caller's
// transaction committed. A disabled user's shadow line is locked ('!' before the hash) and expired
// (expire day 1), which pam_unix and sshd also apply to key logins. The files hold the exported users
// only; lines put there by other tools are not kept. A hash is checked by libxcrypt's crypt_checksalt.
#include "account_export.h"

#include <crypt.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "db.h"
#include "err.h"
#include "file_io.h"
#include "root.h"

namespace kalosys {

namespace {

constexpr const char* kFileNames[] = {"passwd", "group", "shadow"};

// A name beside path, unused so far: ".name.kalo-TAG-XXXXXXXX".
std::string SideName(const std::string& dir, const char* name, const char* tag) {
  unsigned int random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
    random = static_cast<unsigned>(getpid());
  char suffix[16];
  snprintf(suffix, sizeof suffix, "%08x", random);
  return dir + "/." + name + ".kalo-" + tag + "-" + suffix;
}

int WriteTemp(const std::string& temp, const std::string& content, mode_t mode, gid_t gid) {
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return KALO_FAIL_ERRNO(errno);
  size_t written = 0;
  int err = 0;
  while (written < content.size() && err == 0) {
    const ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
    } else {
      written += static_cast<size_t>(n);
    }
  }
  if (err == 0 && fchown(fd, 0, gid) != 0) err = errno;
  if (err == 0 && fchmod(fd, mode) != 0) err = errno;
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    unlink(temp.c_str());
    return KALO_FAIL_ERRNO(err);
  }
  return 0;
}

// Whether name is ".FILE.kalo-TAG-XXXXXXXX" for one of the three files, as SideName makes them.
bool IsSideName(const char* name) {
  for (const char* file : kFileNames) {
    for (const char* tag : {"new", "old"}) {
      const std::string prefix = std::string(".") + file + ".kalo-" + tag + "-";
      if (strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
      const char* suffix = name + prefix.size();
      if (strlen(suffix) != 8) return false;
      for (const char* c = suffix; *c != '\0'; ++c) {
        if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
      }
      return true;
    }
  }
  return false;
}

void SyncDir(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

int ReadAccountRows(sqlite3* db, std::vector<AccountRow>* rows) {
  rows->clear();
  Stmt select;
  if (select.Prepare(db, "SELECT name, uid, disabled, password FROM users ORDER BY uid") != 0) return -1;
  int rc;
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
    AccountRow row;
    const char* name = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
    const char* hash = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 3));
    const int hash_size = sqlite3_column_bytes(select.get(), 3);
    row.name = name != nullptr ? name : "";
    const sqlite3_int64 uid = sqlite3_column_int64(select.get(), 1);
    row.uid = uid >= 0 && uid <= 0xffffffffLL ? static_cast<unsigned>(uid) : 0;
    row.disabled = sqlite3_column_int(select.get(), 2) != 0;
    // All its bytes, so that a NUL inside is seen and refused rather than cut off.
    if (hash != nullptr) row.hash.assign(hash, static_cast<size_t>(hash_size));
    rows->push_back(std::move(row));
  }
  return rc == SQLITE_DONE ? 0 : KALO_FAIL_DB(rc);
}

bool AccountExportable(const AccountRow& row, const MachineAccounts& machine) {
  return AccountNameForm(row.name.c_str()) == KALO_ACCOUNT_NAME_OK && row.uid >= kAccountFirstId &&
         row.uid <= kAccountLastId && machine.names.count(row.name) == 0 && machine.ids.count(row.uid) == 0;
}

bool HashExportable(const std::string& hash) {
  if (hash.empty()) return false;
  for (unsigned char c : hash) {
    if (c < 0x20 || c == 0x7f || c == ':') return false;
  }
  const int verdict = crypt_checksalt(hash.c_str());
  return verdict == CRYPT_SALT_OK || verdict == CRYPT_SALT_METHOD_LEGACY || verdict == CRYPT_SALT_TOO_CHEAP;
}

AccountFiles BuildAccountFiles(const std::vector<AccountRow>& rows, const IntegrationSettings& settings,
                               const MachineAccounts& machine) {
  AccountFiles files;
  for (const AccountRow& row : rows) {
    if (!AccountExportable(row, machine)) continue;
    const std::string id = std::to_string(row.uid);
    files.passwd += row.name + ":x:" + id + ":" + id + "::" + settings.home_base + "/" + row.name + ":" +
                    settings.shell + "\n";
    files.group += row.name + ":x:" + id + ":\n";
    const bool usable = HashExportable(row.hash);
    if (!usable && !row.hash.empty()) {
      syslog(LOG_AUTHPRIV | LOG_ERR, "kalosys: the stored password hash of %s is not usable; exported locked",
             row.name.c_str());
    }
    const std::string password = usable ? row.hash : "!";
    files.shadow +=
        row.name + ":" + (row.disabled ? "!" : "") + password + "::::::" + (row.disabled ? "1" : "") + ":\n";
  }
  return files;
}

int PickAccountId(sqlite3* db, const MachineAccounts& machine, unsigned* uid) {
  std::set<unsigned> used = machine.ids;
  Stmt select;
  if (select.Prepare(db, "SELECT uid FROM users") != 0) return -1;
  int rc;
  unsigned highest = 0;
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
    const sqlite3_int64 value = sqlite3_column_int64(select.get(), 0);
    if (value < kAccountFirstId || value > kAccountLastId) continue;
    used.insert(static_cast<unsigned>(value));
    if (value > highest) highest = static_cast<unsigned>(value);
  }
  if (rc != SQLITE_DONE) return KALO_FAIL_DB(rc);
  // Above the highest first, so a removed user's id (and what it still owns) is not handed out at once.
  const unsigned start = highest >= kAccountFirstId ? highest + 1 : kAccountFirstId;
  for (unsigned candidate = start; candidate <= kAccountLastId; ++candidate) {
    if (used.count(candidate) == 0) return *uid = candidate, 0;
  }
  for (unsigned candidate = kAccountFirstId; candidate < start; ++candidate) {
    if (used.count(candidate) == 0) return *uid = candidate, 0;
  }
  return KALO_FAIL(ORVEX_ERR_INVALID);
}

AccountFileWriter::~AccountFileWriter() {
  bool any_published = false;
  for (const Entry& entry : entries_) any_published = any_published || entry.published;
  if (any_published) {
    Restore();
  } else {
    Discard();
  }
}

int AccountFileWriter::Prepare(const std::string& dir, const AccountFiles& files,
                               const MachineAccounts& machine) {
  Discard();
  const auto shadow = machine.groups.find("shadow");
  const bool has_shadow_group = shadow != machine.groups.end();
  const std::string* contents[] = {&files.passwd, &files.group, &files.shadow};
  for (int i = 0; i < 3; ++i) {
    Entry entry;
    entry.path = dir + "/" + kFileNames[i];
    entry.temp = SideName(dir, kFileNames[i], "new");
    const bool is_shadow = i == 2;
    entry.mode = !is_shadow ? 0644 : has_shadow_group ? 0640 : 0600;
    entry.gid = is_shadow && has_shadow_group ? shadow->second : 0;
    if (WriteTemp(entry.temp, *contents[i], entry.mode, entry.gid) != 0) {
      Discard();
      return -1;
    }
    entries_.push_back(entry);
  }
  return 0;
}

int AccountFileWriter::Publish() {
  for (Entry& entry : entries_) {
    // The old bytes, to put back should a later step fail; a link or any other kind of file in a
    // file's place is refused.
    const int read = ReadStateFile(entry.path.c_str(), &entry.old);
    if (read < 0) {
      const int code = ORVEXErrGet();
      Restore();
      return KALO_FAIL(code);
    }
    entry.existed = read > 0;
    if (rename(entry.temp.c_str(), entry.path.c_str()) != 0) {
      const int err = errno;
      Restore();
      return KALO_FAIL_ERRNO(err);
    }
    entry.published = true;
  }
  if (!entries_.empty()) SyncDir(ParentDir(entries_[0].path));
  return 0;
}

bool AccountFileWriter::Restore() {
  bool restored = true;
  for (Entry& entry : entries_) {
    if (!entry.published) continue;
    if (!entry.existed) {
      restored = (unlink(entry.path.c_str()) == 0 || errno == ENOENT) && restored;
    } else {
      const std::string temp = SideName(ParentDir(entry.path), kFileNames[&entry - &entries_[0]], "new");
      const bool back = WriteTemp(temp, entry.old, entry.mode, entry.gid) == 0 &&
                        (rename(temp.c_str(), entry.path.c_str()) == 0 || (unlink(temp.c_str()), false));
      restored = back && restored;
    }
    entry.published = false;
  }
  Discard();
  return restored;
}

void AccountFileWriter::Finish() {
  for (Entry& entry : entries_) entry.published = false;
  Discard();
}

void AccountFileWriter::Discard() {
  for (Entry& entry : entries_) {
    if (!entry.published) unlink(entry.temp.c_str());
    explicit_bzero(&entry.old[0], entry.old.size());
  }
  if (!entries_.empty()) SyncDir(ParentDir(entries_[0].path));
  entries_.clear();
}

int SweepAccountLeftovers(const std::string& dir) {
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  const int list_fd = dup(dir_fd);
  DIR* listing = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
  if (listing == nullptr) {
    if (list_fd >= 0) close(list_fd);
    close(dir_fd);
    return 0;
  }
  int removed = 0;
  while (const struct dirent* item = readdir(listing)) {
    if (!IsSideName(item->d_name)) continue;
    struct stat st;
    if (fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (unlinkat(dir_fd, item->d_name, 0) == 0) ++removed;
  }
  closedir(listing);
  if (removed > 0) {
    fsync(dir_fd);
    syslog(LOG_AUTHPRIV | LOG_ERR, "kalosys: removed %d files an interrupted change left in %s", removed,
           dir.c_str());
  }
  close(dir_fd);
  return removed;
}

}  // namespace kalosys
