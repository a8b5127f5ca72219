// The shared temporary root, bare (the tests see which folders the library makes), set as the library's root
// (KALO_ROOT) for one test, with the writer and reader these tests use: Write makes the file's folders and
// gives back its path.
#pragma once

#include <stdlib.h>

#include <string>

#include "../support/temp_root.h"

class TempRoot : public kalotest::TempRoot {
 public:
  TempRoot() : kalotest::TempRoot(Folders::kNone) { setenv("KALO_ROOT", path().c_str(), 1); }
  ~TempRoot() { unsetenv("KALO_ROOT"); }

  // Writes content to rel under the root, creating its folders.
  std::string Write(const std::string& rel, const std::string& content) const {
    const size_t slash = rel.rfind('/');
    if (slash != std::string::npos) MakeFolder(rel.substr(0, slash));
    WriteFile(rel, content);
    return Path(rel);
  }

  static std::string Read(const std::string& file) { return kalotest::ReadWholeFile(file); }
};
