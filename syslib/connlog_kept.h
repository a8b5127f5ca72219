// Internal: the connection log read through one connection that the process keeps, with the rows of
// its last read, so that a long-lived process (the FastCGI host) neither reopens the database nor
// reads it again while nothing changed.
#pragma once

#include <sqlite3.h>
#include <stddef.h>

#include <string>

#include "kalo/kalo_sys.h"

namespace kalosys {

// Reads the rows of a prepared statement into one record block: the count, or -1 with the error set;
// the block's size in bytes in *size. size_guess is the database file's size.
using ConnlogRowReader = int (*)(sqlite3_stmt* select, size_t size_guess, KALO_CURCONN** records,
                                 size_t* size);

// Reads every row of the database at path with the query select, as DbOpenRead and read would,
// through the kept connection. Returns as read, or 0 when there is no database.
int ReadConnlogKept(const std::string& path, const char* select, ConnlogRowReader read,
                    KALO_CURCONN** records);

}  // namespace kalosys
