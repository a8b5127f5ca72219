// Internal: reading a whole file, for the readers of small text files (session file, /proc files,
// keyed files).
#pragma once

#include <sys/stat.h>

#include <string>

namespace kalosys {

// Reads the file at path into *out. Returns 1 when read, 0 when the file does not exist (no error set),
// -1 when it cannot be read (a folder, no permission, a read error) with the error set. With st, also
// stores the status of the file that was read.
int ReadWholeFile(const char* path, std::string* out, struct stat* st = nullptr);

}  // namespace kalosys
