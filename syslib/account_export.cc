// The machine's view of users.db, kept for Debian's libnss-extrausers (passwd, group, shadow of its
// folder) and pam_unix (the shadow line carries the crypt hash). Uses open (O_CREAT | O_EXCL |
// O_NOFOLLOW), write, fchown, fchmod, fsync, link, rename and unlink; every file is written to a
// temporary name in the same folder and renamed, so a reader sees the old or the new file whole, and
// the old one is kept as a hard link until the caller's transaction committed. A disabled user's shadow
// line is locked ('!' before the hash) and expired (expire day 1), which pam_unix and sshd also apply to
// key logins. The files hold the exported users only; lines put there by other tools are not kept.
#include "account_export.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db.h"
#include "err.h"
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
    row.name = name != nullptr ? name : "";
    const sqlite3_int64 uid = sqlite3_column_int64(select.get(), 1);
    row.uid = uid >= 0 && uid <= 0xffffffffLL ? static_cast<unsigned>(uid) : 0;
    row.disabled = sqlite3_column_int(select.get(), 2) != 0;
    row.hash = hash != nullptr ? hash : "";
    rows->push_back(std::move(row));
  }
  return rc == SQLITE_DONE ? 0 : KALO_FAIL_DB(rc);
}

bool AccountExportable(const AccountRow& row, const MachineAccounts& machine) {
  return AccountNameForm(row.name.c_str()) == KALO_ACCOUNT_NAME_OK && row.uid >= kAccountFirstId &&
         row.uid <= kAccountLastId && machine.names.count(row.name) == 0 && machine.ids.count(row.uid) == 0;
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
    const std::string password = row.hash.empty() ? "!" : row.hash;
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
    const mode_t mode = !is_shadow ? 0644 : has_shadow_group ? 0640 : 0600;
    const gid_t gid = is_shadow && has_shadow_group ? shadow->second : 0;
    if (WriteTemp(entry.temp, *contents[i], mode, gid) != 0) {
      Discard();
      return -1;
    }
    entries_.push_back(entry);
  }
  return 0;
}

int AccountFileWriter::Publish() {
  for (Entry& entry : entries_) {
    struct stat st;
    if (lstat(entry.path.c_str(), &st) == 0) {
      entry.backup = SideName(ParentDir(entry.path), kFileNames[&entry - &entries_[0]], "old");
      if (link(entry.path.c_str(), entry.backup.c_str()) != 0) {
        const int err = errno;
        entry.backup.clear();
        Restore();
        return KALO_FAIL_ERRNO(err);
      }
    } else if (errno != ENOENT) {
      const int err = errno;
      Restore();
      return KALO_FAIL_ERRNO(err);
    }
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

void AccountFileWriter::Restore() {
  for (Entry& entry : entries_) {
    if (entry.published) {
      if (entry.backup.empty()) {
        unlink(entry.path.c_str());
      } else {
        // Should the old file not go back, its link stays beside the new one for the administrator.
        rename(entry.backup.c_str(), entry.path.c_str());
        entry.backup.clear();
      }
      entry.published = false;
    }
  }
  Discard();
}

void AccountFileWriter::Finish() {
  for (Entry& entry : entries_) entry.published = false;
  Discard();
}

void AccountFileWriter::Discard() {
  for (const Entry& entry : entries_) {
    if (!entry.published) unlink(entry.temp.c_str());
    if (!entry.backup.empty() && !entry.published) unlink(entry.backup.c_str());
  }
  if (!entries_.empty()) SyncDir(ParentDir(entries_[0].path));
  entries_.clear();
}

}  // namespace kalosys
