// Internal: reading a whole file, for the readers of small text files (session file, /proc files,
// keyed files), and the mode and opening of the state files the library makes.
#pragma once

#include <fcntl.h>
#include <stddef.h>
#include <sys/stat.h>

#include <string>

#include "kalo/state_file.h"

namespace kalosys {

// The largest state file (session file, keyed file, login log) the library reads: far beyond any real
// one, and a bound on what a file that never ends (a link to /dev/zero, a sparse file) can cost.
constexpr size_t kMaxStateFileSize = 64u << 20;

// Reads the file at path into *out. Returns 1 when read, 0 when the file does not exist (no error set),
// -1 when it cannot be read (a folder, no permission, a read error) with the error set. With st, also
// stores the status of the file that was read. Follows links and reads any length: for /proc files and
// the library's own shipped files.
int ReadWholeFile(const char* path, std::string* out, struct stat* st = nullptr);

// The one opener of state files, shared with the module, the hosts, the root service and the tools.
using kalo::OpenStateFile;

// The mode of a file the library makes in a folder of status folder: private_mode with the group's
// read added when the folder is setgid and lets its group read. That is a root laid out for the web
// server's group, which the folder hands down to the file; any other root stays private, and no file
// is opened to a group it merely happened to get from its maker.
mode_t NewFileMode(const struct stat& folder, mode_t private_mode = 0600);

// As OpenStateFile with O_CREAT: a file this call makes gets exactly the mode NewFileMode gives for the
// folder of name (whatever the umask), and an existing one is opened as it is, also by a process that
// may not create anything in the folder.
int OpenOrCreateStateFile(int dir_fd, const char* name, int flags, mode_t private_mode = 0600);

// Reads the state file name in the folder dir_fd as ReadWholeFile does, but opened as OpenStateFile
// opens it and refused (ORVEX_ERR_INVALID) when it is a link, not a regular file or over
// kMaxStateFileSize.
int ReadStateFileAt(int dir_fd, const char* name, std::string* out, struct stat* st = nullptr);
inline int ReadStateFile(const char* path, std::string* out, struct stat* st = nullptr) {
  return ReadStateFileAt(AT_FDCWD, path, out, st);
}

}  // namespace kalosys
