// Internal: the record of an account change in progress, etc/accounts.pending in the root. A change
// writes it before the machine's files or Samba's store move and removes it once users.db committed,
// so a change killed in between leaves it behind, and the next change, install, status or start of the
// root service brings the machine in line with users.db from it (account_sync.h).
#pragma once

#include <map>
#include <set>
#include <string>

namespace kalosys {

struct AccountIntent {
  std::set<std::string> names;                   // users whose Samba account the change may have moved
  std::map<std::string, std::string> passwords;  // user -> HashSetting of the hash stored with a new password
};

// The setting part of a crypt hash (up to its last '$'): random per hash, so it tells the new hash from
// the old one, and it holds nothing of the password.
std::string HashSetting(const std::string& hash);

// Writes the record whole (0600, synced, renamed into place). Returns 0, or -1 with the error set.
int WriteAccountIntent(const AccountIntent& intent);
// Reads it. Returns 1, 0 when there is none, -1 with the error set. Lines it does not know are skipped.
int ReadAccountIntent(AccountIntent* intent);
// Removes it. Returns 0, or -1 with the error set.
int RemoveAccountIntent();

}  // namespace kalosys
