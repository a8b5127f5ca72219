// Internal: where the library keeps its data, and the folder helpers its writers share.
#pragma once

#include <sys/types.h>

#include <string>

namespace kalosys {

// The path of rel (e.g. "var/connlog.db") under KALORootDir().
std::string RootPath(const char* rel);

// The folder part of path ("." when it has none).
std::string ParentDir(const std::string& path);

// Creates dir and its missing parents with mode (existing folders are left as they are). Returns 0, or
// -1 with the error set.
int MakeDirs(const std::string& dir, mode_t mode);

}  // namespace kalosys
