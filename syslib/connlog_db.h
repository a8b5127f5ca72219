// Internal: opening the connection log for writing, shared by its writers; the table is connlog.cc's.
#pragma once

#include "db.h"

namespace kalosys {

// Opens var/connlog.db for writing, creating it (0600: who is connected from where) with its table as
// needed. Returns 0, or -1 with the error set.
int ConnlogOpenWrite(Db* db);

}  // namespace kalosys
