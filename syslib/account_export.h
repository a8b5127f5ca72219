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

// Samba keeps an account disabled when its user is, or has no password (its Samba password is random).
inline bool SambaDisabled(const AccountRow& row) { return row.disabled || row.hash.empty(); }

struct AccountFiles {
  std::string passwd, group, shadow;
};

// The three files' contents for the exportable rows.
AccountFiles BuildAccountFiles(const std::vector<AccountRow>& rows, const IntegrationSettings& settings,
                               const MachineAccounts& machine);

// The smallest free uid of the range above the highest one in use (wrapping to the lowest free one),
// skipping the machine's uids and gids. Returns 0 with *uid, or -1 (ORVEX_ERR_INVALID when the range is
// full).
int PickAccountId(sqlite3* db, const MachineAccounts& machine, unsigned* uid);

// Replaces passwd, group and shadow of a folder together: Prepare writes the temporary files, Publish
// renames them over the old ones (kept as hard links until Finish), Restore puts the old ones back.
// A writer that is neither finished nor restored removes what it left on destruction.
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
  // Puts the files as they were before Publish back (or removes them when there were none).
  void Restore();
  // Drops the kept old files.
  void Finish();

 private:
  struct Entry {
    std::string path, temp, backup;  // backup empty when the file did not exist
    bool published = false;
  };
  void Discard();
  std::vector<Entry> entries_;
};

}  // namespace kalosys
