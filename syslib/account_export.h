// Internal: the users of users.db as the machine's accounts, the passwd, group and shadow files of the
// extrausers folder, and their replacement as one step that can be taken back.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "account_name.h"
#include "integration_settings.h"

namespace kalosys {

struct AccountRow {
  std::string name;
  unsigned uid = 0;
  bool disabled = false;
  std::string hash;  // crypt form, empty for none
};

// Reads every user of the open database (inside the caller's transaction) in uid order. Returns 0, or
// -1 with the error set.
int ReadAccountRows(sqlite3* db, std::vector<AccountRow>* rows);

// True when the user can be an account of the machine: a Linux name, a uid of the range, and neither
// the name nor the id taken by the machine's own accounts. Other users are left out of the files.
bool AccountExportable(const AccountRow& row, const MachineAccounts& machine);

// True when the stored hash may stand in a shadow line: crypt_checksalt takes its method and settings
// (a legacy or cheap one too, which crypt still checks), and it holds no ':' and no control byte, which
// would end the field or the line. Any other hash is exported as a locked account.
bool HashExportable(const std::string& hash);

// Samba keeps an account disabled when its user is, or has no usable password (its Samba password is
// random then, or unknown to users.db).
inline bool SambaDisabled(const AccountRow& row) { return row.disabled || !HashExportable(row.hash); }

struct AccountFiles {
  std::string passwd, group, shadow;
};

// The three files' contents for the exportable rows. A hash that is not exportable is written as a
// locked password, with a syslog line naming the user.
AccountFiles BuildAccountFiles(const std::vector<AccountRow>& rows, const IntegrationSettings& settings,
                               const MachineAccounts& machine);

// The smallest free uid of the range above the highest one in use (wrapping to the lowest free one),
// skipping the machine's uids and gids. Returns 0 with *uid, or -1 (ORVEX_ERR_INVALID when the range is
// full).
int PickAccountId(sqlite3* db, const MachineAccounts& machine, unsigned* uid);

// Replaces passwd, group and shadow of a folder together: Prepare writes the temporary files, Publish
// renames them over the old ones (whose contents it keeps in memory until Finish), Restore writes the
// old contents back. No copy of an old file stays on disk, since it would keep old hashes. A writer that
// is neither finished nor restored restores on destruction. A killed writer's temporary files are
// removed by SweepAccountLeftovers.
class AccountFileWriter {
 public:
  AccountFileWriter() = default;
  ~AccountFileWriter();
  AccountFileWriter(const AccountFileWriter&) = delete;
  AccountFileWriter& operator=(const AccountFileWriter&) = delete;

  // Writes the temporary files (passwd and group 0644 root:root, shadow 0640 root:shadow, or 0600
  // root:root without a shadow group), each synced. Returns 0, or -1 with the error set.
  int Prepare(const std::string& dir, const AccountFiles& files, const MachineAccounts& machine);
  // Renames them into place, all or none. Returns 0, or -1 with the error set.
  int Publish();
  // Puts the files as they were before Publish back (or removes them when there were none). Returns
  // false when one could not be put back.
  bool Restore();
  // Drops the kept old files.
  void Finish();

 private:
  struct Entry {
    std::string path, temp;
    mode_t mode = 0644;
    gid_t gid = 0;
    bool existed = false;  // whether there was a file before Publish, whose bytes old holds
    std::string old;
    bool published = false;
  };
  void Discard();
  std::vector<Entry> entries_;
};

// Removes what killed writers left in the extrausers folder dir: the temporary files of a rewrite and
// the copies of old files an older version kept (".passwd.kalo-new-XXXXXXXX", ".shadow.kalo-old-..."),
// regular files only, never through a link. Only under the user database's write lock, which every
// writer of the folder holds. Returns how many were removed.
int SweepAccountLeftovers(const std::string& dir);

}  // namespace kalosys
