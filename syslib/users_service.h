// Internal: the user database as a web process sees it when the root service holds it (the database
// and the export to the machine's services are root's). The calls answer as KALOUserGet, KALOUserSet and
// KALOUserEnum do; a record's uid and gid are 0, since the service does not tell them.
#pragma once

#include "kalo/kalo_sys_admin.h"

namespace kalosys {

int ServiceUserGet(const char* name, KALO_USER** record);
// Stores only the disabled flags of the records. Returns 0, or -1 with the error set.
int ServiceUserSet(char** names, KALO_USER** records, int count);
int ServiceUserEnum(void (*fn)(const KALO_USER* user, void* arg), void* arg);

}  // namespace kalosys
