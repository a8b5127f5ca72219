// Internal: opening the connection log for writing and inserting its rows, shared by its writers; the
// table is connlog.cc's.
#pragma once

#include "connlog_fold.h"
#include "db.h"
#include "kalo/kalo_sys.h"

namespace kalosys {

// Opens var/connlog.db for writing, creating it (0600: who is connected from where) with its table as
// needed, and folds a log written without its fold (FoldEnsure). Returns 0, or -1 with the error set.
int ConnlogOpenWrite(Db* db);

// Binds text (null as empty) to the parameter index of stmt. Returns 0, or -1 with the error set.
int BindText(sqlite3_stmt* stmt, int index, const char* text);

// Inserts the count records with source inside the caller's transaction, noting them in *changes; a
// record without a time gets now (null: the current time). Returns 0, or -1 with the error set.
int ConnlogInsert(sqlite3* db, const KALO_CURCONN* records, int count, const char* source, const char* now,
                  FoldChanges* changes);

// Runs a prepared DELETE ... RETURNING id, pid, noting every removed record in *changes. Returns the
// count removed, or -1 with the error set.
int ConnlogDelete(sqlite3_stmt* remove, FoldChanges* changes);

}  // namespace kalosys
