// Reading a configuration file whole and writing it back atomically: a temporary file in the same
// folder, fsync, rename, then fsync of the folder, with the old file's mode and owner. A crash at any
// moment leaves the old file or the new one.
#pragma once

#include <sys/types.h>

#include <string>

namespace kalosystem {

struct FileText {
  bool exists = false;
  std::string bytes;
  mode_t mode = 0644;
  uid_t owner = 0;
  gid_t group = 0;
};

// Reads path without following a final symbolic link. False with the reason in *error when the file
// exists but cannot be read; a missing file is exists = false.
bool ReadFileText(const std::string& path, FileText* file, std::string* error);

// Replaces path with bytes, keeping file.mode, file.owner and file.group.
bool WriteFileAtomically(const std::string& path, const FileText& file, const std::string& bytes,
                         std::string* error);

}  // namespace kalosystem
