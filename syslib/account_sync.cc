// The order of a change: the rows are written in the caller's transaction, the three temporary files
// prepared and renamed into place, Samba's reversible steps run (add, disable, enable: each has an
// inverse), Samba's password set (the one step with no inverse, so it runs last), and the caller
// commits. The files go first because Samba's tools add an account only for a user they find through
// NSS; they change and remove accounts whose user is gone. Any failure undoes the steps taken in
// reverse order. Homes are made as home_folder.h makes them; one that cannot be made is refused with a
// syslog line naming it. Before the files move, the change's record names the users it touches; it
// goes after the commit, so a record found later means a change that may or may not have committed,
// and users.db, whose journal decides that, is the truth the machine is brought back to. Ending the
// integration runs the other way: Samba's accounts go, then the users' lines of the three files, then
// etc/integration.
#include "account_sync.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <map>
#include <set>

#include "account_intent.h"
#include "err.h"
#include "file_io.h"
#include "home_folder.h"
#include "root.h"
#include "samba_accounts.h"

namespace kalosys {

namespace {

std::map<std::string, const AccountRow*> ByName(const std::vector<AccountRow>& rows,
                                                const MachineAccounts& machine) {
  std::map<std::string, const AccountRow*> map;
  for (const AccountRow& row : rows) {
    if (AccountExportable(row, machine)) map[row.name] = &row;
  }
  return map;
}

// Makes home_base/NAME for each of rows that lacks one. Returns 0, or -1 with the error set at the
// first that cannot be made (the others are still made).
int MakeHomes(const IntegrationSettings& settings, const std::vector<const AccountRow*>& rows) {
  if (rows.empty()) return 0;
  std::string problem;
  const int base = OpenHomeBase(settings.home_base, &problem);
  if (base < 0) {
    syslog(LOG_AUTHPRIV | LOG_ERR, "kalosys: no homes made: %s", problem.c_str());
    return KALO_FAIL_ERRNO(-base);
  }
  int result = 0;
  for (const AccountRow* row : rows) {
    const int made = MakeHomeAt(base, settings.home_base, row->name, row->uid, row->uid,
                                settings.etc_dir + "/skel", &problem);
    if (made == 0) continue;
    syslog(LOG_AUTHPRIV | LOG_ERR, "kalosys: no home for %s: %s", row->name.c_str(), problem.c_str());
    if (result == 0) result = KALO_FAIL_ERRNO(-made);
  }
  close(base);
  return result;
}

// The lines of an account file whose first field is none of names.
std::string WithoutAccounts(const std::string& text, const std::set<std::string>& names) {
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    start = end;
    if (names.count(line.substr(0, line.find(':'))) == 0) kept += line;
  }
  return kept;
}

// Keeps the error that made a change fail while its steps are undone.
class KeepError {
 public:
  KeepError() : code_(ORVEXErrGet()) {}
  ~KeepError() { ORVEXErrSetEx(code_, __FILE_NAME__, __LINE__); }

 private:
  int code_;
};

using UndoSteps = std::vector<std::function<void()>>;

// Adds name's Samba account with a password nobody knows; SambaAdd's result.
int SambaAddRandom(const IntegrationSettings& s, const std::string& name) {
  std::string password;
  if (SambaRandomPassword(&password) != 0) return -1;
  const int added = SambaAdd(s, name, password);
  explicit_bzero(&password[0], password.size());
  return added;
}

// Gives name's Samba account a password nobody knows; SambaSetPassword's result.
int SambaSetRandomPassword(const IntegrationSettings& s, const std::string& name) {
  std::string password;
  if (SambaRandomPassword(&password) != 0) return -1;
  const int set = SambaSetPassword(s, name, password);
  explicit_bzero(&password[0], password.size());
  return set;
}

// Puts name's Samba account in line with users.db after an interrupted change: row is users.db's
// (null when it holds no such user), intent the change's record. 0, or -1 with the error set.
int ReconcileSambaAccount(const IntegrationSettings& s, const std::string& name, const AccountRow* row,
                          const AccountIntent& intent) {
  const int exists = SambaExists(s, name);
  if (exists < 0) return -1;
  if (row == nullptr) {
    // An account of a user that users.db does not hold: an add that did not commit.
    return exists == 1 && SambaRemove(s, name) != 0 ? -1 : 0;
  }
  bool unknown_password = exists == 0;
  if (exists == 0) {
    if (SambaAddRandom(s, name) != 0) return -1;
  } else {
    // A new password Samba got for a change that did not commit: users.db knows another one.
    const auto given = intent.passwords.find(name);
    if (given != intent.passwords.end() && given->second != HashSetting(row->hash)) {
      unknown_password = true;
      if (SambaSetRandomPassword(s, name) != 0) return -1;
    }
  }
  return SambaSetDisabled(s, name, unknown_password || SambaDisabled(*row)) != 0 ? -1 : 0;
}

// rc of a step, whose undo is kept when it was done.
int Step(int rc, std::function<void()> undo, UndoSteps* steps) {
  if (rc == 0 && undo) steps->push_back(std::move(undo));
  return rc;
}

// The Samba account of a user the change adds, with the password given for it (null: none known)
// and disabled as the row says. 0, or -1 with the error set.
int SambaAddStep(const IntegrationSettings& s, const std::string& name, const AccountRow& row,
                 const char* given_password, UndoSteps* steps) {
  std::string password;
  if (given_password != nullptr) {
    password = given_password;
  } else if (SambaRandomPassword(&password) != 0) {
    return -1;
  }
  const int added = SambaAdd(s, name, password);
  explicit_bzero(&password[0], password.size());
  std::function<void()> undo = [&s, name] { SambaRemove(s, name); };
  if (Step(added, std::move(undo), steps) != 0) return -1;
  return SambaDisabled(row) && SambaSetDisabled(s, name, true) != 0 ? -1 : 0;
}

// Disables (disable) or enables name's Samba account, to be undone the other way.
int SambaDisableStep(const IntegrationSettings& s, const std::string& name, bool disable, UndoSteps* steps) {
  std::function<void()> undo = [&s, name, disable] { SambaSetDisabled(s, name, !disable); };
  return Step(SambaSetDisabled(s, name, disable), std::move(undo), steps);
}

// name's Samba account for the whole export: made when missing, with a password nobody knows (so it
// stays disabled until a new password), and otherwise disabled as the row says.
int ExportSambaAccount(const IntegrationSettings& s, const std::string& name, const AccountRow& row,
                       UndoSteps* steps) {
  const int exists = SambaExists(s, name);
  if (exists < 0) return -1;
  if (exists == 0) {
    if (SambaAddRandom(s, name) != 0) return -1;
    steps->push_back([&s, name] { SambaRemove(s, name); });
  }
  return SambaSetDisabled(s, name, exists == 0 || SambaDisabled(row)) != 0 ? -1 : 0;
}

// The three account files of dir without the lines of names. 0, or -1 with the error set.
int FilesWithoutAccounts(const std::string& dir, const std::set<std::string>& names, AccountFiles* files) {
  std::string* contents[] = {&files->passwd, &files->group, &files->shadow};
  const char* file_names[] = {"passwd", "group", "shadow"};
  for (int i = 0; i < 3; ++i) {
    const std::string path = dir + "/" + file_names[i];
    std::string text;
    if (ReadStateFile(path.c_str(), &text) < 0) return -1;
    *contents[i] = WithoutAccounts(text, names);
  }
  return 0;
}

}  // namespace

AccountSync::~AccountSync() {
  if (applied_) Undo();
}

int AccountSync::Begin(sqlite3* db) {
  if (ReadIntegrationSettings(&settings_) != 0 || ReadMachineAccounts(settings_.etc_dir, &machine_) != 0) {
    return -1;
  }
  if (!settings_.integrated) return 0;
  if (ReconcileRead(db) < 0) return -1;
  return ReadAccountRows(db, &before_);
}

int AccountSync::Reconcile(sqlite3* db) {
  if (ReadIntegrationSettings(&settings_) != 0) return -1;
  if (!settings_.integrated) return 0;
  if (ReadMachineAccounts(settings_.etc_dir, &machine_) != 0) return -1;
  return ReconcileRead(db);
}

int AccountSync::ReconcileRead(sqlite3* db) {
  const int swept = SweepAccountLeftovers(settings_.extrausers_dir);
  AccountIntent intent;
  const int found = ReadAccountIntent(&intent);
  if (found <= 0) return found < 0 ? -1 : swept > 0 ? 1 : 0;
  std::vector<AccountRow> rows;
  if (db != nullptr && ReadAccountRows(db, &rows) != 0) return -1;
  const auto by_name = ByName(rows, machine_);
  AccountFileWriter writer;
  if (writer.Prepare(settings_.extrausers_dir, BuildAccountFiles(rows, settings_, machine_), machine_) != 0 ||
      writer.Publish() != 0) {
    return -1;
  }
  writer.Finish();
  // A Samba removed since (a package purge runs the uninstall after it) holds nothing to set right.
  const bool samba = settings_.samba && access(settings_.pdbedit.c_str(), X_OK) == 0;
  std::vector<const AccountRow*> homes;
  for (const std::string& name : intent.names) {
    const auto row = by_name.find(name);
    const AccountRow* found_row = row != by_name.end() ? row->second : nullptr;
    if (found_row != nullptr) homes.push_back(found_row);
    if (samba && ReconcileSambaAccount(settings_, name, found_row, intent) != 0) return -1;
  }
  {
    KeepError keep;
    MakeHomes(settings_, homes);
  }
  if (RemoveAccountIntent() != 0) return -1;
  syslog(LOG_AUTHPRIV | LOG_ERR,
         "kalosys: the machine's accounts were brought in line with users.db after an "
         "interrupted change");
  return 1;
}

int AccountSync::WriteIntent(const std::vector<AccountRow>& after) {
  const auto old_rows = ByName(before_, machine_);
  const auto new_rows = ByName(after, machine_);
  AccountIntent intent;
  for (const auto& [name, row] : new_rows) {
    const auto old = old_rows.find(name);
    if (old == old_rows.end() || old->second->disabled != row->disabled || old->second->hash != row->hash ||
        (password_ != nullptr && password_name_ == name)) {
      intent.names.insert(name);
    }
  }
  for (const auto& [name, row] : old_rows) {
    if (new_rows.count(name) == 0) intent.names.insert(name);
  }
  const auto given = new_rows.find(password_name_);
  if (password_ != nullptr && given != new_rows.end()) {
    const std::string setting = HashSetting(given->second->hash);
    if (!setting.empty()) intent.passwords[password_name_] = setting;
  }
  return WriteAccountIntent(intent);
}

void AccountSync::GivePassword(const std::string& name, const char* password) {
  password_name_ = name;
  password_ = password;
}

int AccountSync::SambaSteps(const std::vector<AccountRow>& after) {
  const auto old_rows = ByName(before_, machine_);
  const auto new_rows = ByName(after, machine_);
  const IntegrationSettings& s = settings_;
  for (const auto& [name, row] : new_rows) {
    const auto old = old_rows.find(name);
    if (old == old_rows.end()) {
      const char* given = password_ != nullptr && password_name_ == name ? password_ : nullptr;
      if (SambaAddStep(s, name, *row, given, &samba_undo_) != 0) return -1;
    } else if (SambaDisabled(*old->second) != SambaDisabled(*row)) {
      if (SambaDisableStep(s, name, !SambaDisabled(*old->second), &samba_undo_) != 0) return -1;
    }
  }
  for (const auto& [name, old] : old_rows) {
    if (new_rows.count(name) != 0 || SambaDisabled(*old)) continue;
    if (SambaDisableStep(s, name, true, &samba_undo_) != 0) return -1;
  }
  return 0;
}

int AccountSync::Apply(sqlite3* db) {
  if (!settings_.integrated) return 0;
  if (ReadAccountRows(db, &after_) != 0) return -1;
  if (writer_.Prepare(settings_.extrausers_dir, BuildAccountFiles(after_, settings_, machine_), machine_) !=
      0) {
    return -1;
  }
  if (WriteIntent(after_) != 0) return -1;
  applied_ = true;
  if (writer_.Publish() != 0) return -1;                      // the destructor undoes
  if (settings_.samba && SambaSteps(after_) != 0) return -1;  // and here too
  if (settings_.samba && password_ != nullptr) {
    const auto old_rows = ByName(before_, machine_);
    const auto new_rows = ByName(after_, machine_);
    const auto row = new_rows.find(password_name_);
    // An account made with a random password is disabled whatever its user is; now it may follow.
    if (old_rows.count(password_name_) != 0 && row != new_rows.end() &&
        (SambaSetPassword(settings_, password_name_, password_) != 0 ||
         SambaSetDisabled(settings_, password_name_, SambaDisabled(*row->second)) != 0)) {
      return -1;
    }
  }
  return 0;
}

// The change's record stays: should a step not go back, the next call puts the machine in line.
void AccountSync::Undo() {
  KeepError keep;
  writer_.Restore();
  for (auto undo = samba_undo_.rbegin(); undo != samba_undo_.rend(); ++undo) (*undo)();
  samba_undo_.clear();
  applied_ = false;
}

void AccountSync::Finish() {
  if (!applied_) return;
  applied_ = false;
  samba_undo_.clear();
  writer_.Finish();
  const auto old_rows = ByName(before_, machine_);
  const auto new_rows = ByName(after_, machine_);
  KeepError keep;
  std::vector<const AccountRow*> added;
  for (const auto& [name, row] : new_rows) {
    if (old_rows.count(name) == 0) added.push_back(row);
  }
  MakeHomes(settings_, added);
  bool removed = true;
  for (const auto& [name, old] : old_rows) {
    if (settings_.samba && new_rows.count(name) == 0) removed = SambaRemove(settings_, name) == 0 && removed;
  }
  // A Samba account not deleted is left to the next call, which tries again.
  if (removed) RemoveAccountIntent();
}

int AccountSync::ExportAll(sqlite3* db) {
  if (ReadIntegrationSettings(&settings_) != 0) return -1;
  if (!settings_.integrated) return KALO_FAIL(ORVEX_ERR_INVALID);
  if (ReadMachineAccounts(settings_.etc_dir, &machine_) != 0) return -1;
  if (ReconcileRead(db) < 0) return -1;
  after_.clear();
  if (db != nullptr && ReadAccountRows(db, &after_) != 0) return -1;
  if (writer_.Prepare(settings_.extrausers_dir, BuildAccountFiles(after_, settings_, machine_), machine_) !=
      0) {
    return -1;
  }
  AccountIntent intent;
  for (const auto& [name, row] : ByName(after_, machine_)) intent.names.insert(name);
  if (WriteAccountIntent(intent) != 0) return -1;
  // The users first, so Samba's tools find them; a failure puts the old files and accounts back.
  applied_ = true;
  if (writer_.Publish() != 0) return -1;
  for (const auto& [name, row] : ByName(after_, machine_)) {
    if (!settings_.samba) break;
    if (ExportSambaAccount(settings_, name, *row, &samba_undo_) != 0) return -1;
  }
  applied_ = false;
  samba_undo_.clear();
  writer_.Finish();
  std::vector<const AccountRow*> exported;
  for (const auto& [name, row] : ByName(after_, machine_)) exported.push_back(row);
  const int homes = MakeHomes(settings_, exported);
  if (RemoveAccountIntent() != 0) return -1;
  return homes;
}

int AccountSync::RemoveAll(sqlite3* db, std::vector<std::pair<std::string, std::string>>* removed) {
  removed->clear();
  if (ReadIntegrationSettings(&settings_) != 0) return -1;
  if (!settings_.integrated) return 0;
  if (ReadMachineAccounts(settings_.etc_dir, &machine_) != 0) return -1;
  // An interrupted change first, so an account that only the machine knows goes too.
  if (ReconcileRead(db) < 0) return -1;
  after_.clear();
  if (db != nullptr && ReadAccountRows(db, &after_) != 0) return -1;
  std::set<std::string> names;
  for (const auto& [name, row] : ByName(after_, machine_)) names.insert(name);
  // Samba's first: a failure there leaves the files and the integration, so a second run finds all. A
  // Samba or an extrausers folder removed since holds nothing to take out.
  const bool samba = settings_.samba && access(settings_.pdbedit.c_str(), X_OK) == 0;
  for (const std::string& name : names) {
    if (!samba) break;
    const int exists = SambaExists(settings_, name);
    if (exists < 0 || (exists == 1 && SambaRemove(settings_, name) != 0)) return -1;
  }
  struct stat folder;
  const bool files_there = lstat(settings_.extrausers_dir.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
  if (files_there) {
    AccountFiles files;
    if (FilesWithoutAccounts(settings_.extrausers_dir, names, &files) != 0 ||
        writer_.Prepare(settings_.extrausers_dir, files, machine_) != 0 || writer_.Publish() != 0) {
      return -1;
    }
    writer_.Finish();
  }
  const std::string integration = RootPath("etc/integration");
  if (unlink(integration.c_str()) != 0 && errno != ENOENT) return KALO_FAIL_ERRNO(errno);
  for (const std::string& name : names) removed->emplace_back(name, settings_.home_base + "/" + name);
  return 0;
}

}  // namespace kalosys
