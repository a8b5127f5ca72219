// A fresh data root for one test or benchmark: a temporary folder, with etc/, var/ and run/ unless it
// is asked for bare, removed with everything in it when the object goes.
#pragma once

#include <string>

namespace kalotest {

class TempRoot {
 public:
  enum class Folders { kData, kNone };

  // Makes the folder under $TMPDIR (or /tmp). ok() tells whether that worked.
  explicit TempRoot(Folders folders = Folders::kData);
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The path of relative under the root.
  std::string Path(const std::string& relative) const { return path_ + "/" + relative; }

  // Writes content to relative (folders must exist). Returns false on failure.
  bool WriteFile(const std::string& relative, const std::string& content, int mode = 0644) const;
  // The content of relative, or an empty text when it cannot be read.
  std::string ReadFile(const std::string& relative) const;
  // Makes the folder relative and its parents. Returns false on failure.
  bool MakeFolder(const std::string& relative) const;

 private:
  std::string path_;
};

// The content of the file at path, or an empty text when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// Removes path and everything under it, without following symbolic links.
void RemoveTree(const std::string& path);

}  // namespace kalotest
