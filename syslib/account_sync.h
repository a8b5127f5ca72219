// Internal: keeps the machine's accounts (the extrausers files and Samba's store) in step with a change
// of users.db, inside the change's transaction, so that the change and the machine agree or neither
// moved. A change killed before it finished leaves its record (account_intent.h), and the next one
// brings the machine in line with users.db first. Only a root with etc/integration exports anything;
// for other roots every step does nothing.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "account_export.h"
#include "account_name.h"
#include "integration_settings.h"

namespace kalosys {

class AccountSync {
 public:
  AccountSync() = default;
  // Puts files and Samba back unless Finish ran: a change that did not commit leaves no trace.
  ~AccountSync();
  AccountSync(const AccountSync&) = delete;
  AccountSync& operator=(const AccountSync&) = delete;

  // Reads the settings, the machine's accounts and (for an integrated root) the users as they are, after
  // bringing the machine in line with them when an earlier change was interrupted; call inside the
  // transaction before changing rows. Returns 0, or -1 with the error set.
  int Begin(sqlite3* db);
  bool integrated() const { return settings_.integrated; }
  const MachineAccounts& machine() const { return machine_; }
  // The clear password of a user added or given a new password in this change, for Samba. Kept by
  // pointer, not copied; it must outlive Apply.
  void GivePassword(const std::string& name, const char* password);
  // Brings the machine in line with the rows as the transaction now holds them; on failure all of it is
  // undone. Returns 0, or -1 with the error set.
  int Apply(sqlite3* db);
  // After the commit: drops the kept old files, makes new users' homes, deletes removed users' Samba
  // accounts (disabled already; a failure there leaves a disabled account behind) and the change's
  // record.
  void Finish();

  // Inside the user database's write transaction (db null when there is no database): removes what
  // killed writers left in the extrausers folder and, when an interrupted change left its record, writes
  // the three files from the rows, makes the Samba accounts of the users it touched agree with them
  // (an account whose password users.db does not know gets a random one and stays disabled), makes
  // missing homes and removes the record. Returns 1 when it repaired anything, 0 when nothing was to
  // do (or the root is not integrated), -1 with the error set (the record stays for the next call).
  int Reconcile(sqlite3* db);

  // Writes the three files from all rows and makes every exported user's Samba account agree, for an
  // integration that starts. Returns 0, or -1 with the error set (ORVEX_ERR_INVALID when the root is
  // not integrated).
  int ExportAll(sqlite3* db);

  // Ends the integration: deletes the exported users' Samba accounts, takes their lines out of the three
  // files (keeping the lines of others) and removes etc/integration. *removed gets each user's name and
  // home, which stays. Returns 0 (nothing to do for a root not integrated), or -1 with the error set.
  int RemoveAll(sqlite3* db, std::vector<std::pair<std::string, std::string>>* removed);

 private:
  void Undo();
  int ReconcileRead(sqlite3* db);
  int WriteIntent(const std::vector<AccountRow>& after);
  int SambaSteps(const std::vector<AccountRow>& after);
  IntegrationSettings settings_;
  MachineAccounts machine_;
  std::vector<AccountRow> before_, after_;
  std::string password_name_;
  const char* password_ = nullptr;
  AccountFileWriter writer_;
  std::vector<std::function<void()>> samba_undo_;
  bool applied_ = false;
};

}  // namespace kalosys
