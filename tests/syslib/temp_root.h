// A fresh library root for one test: a mkdtemp folder set as KALO_ROOT, removed with everything in it
// when the test ends.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempRoot {
 public:
  TempRoot() {
    char pattern[] = "/tmp/kalosys-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
    setenv("KALO_ROOT", path_.c_str(), 1);
  }
  ~TempRoot() {
    unsetenv("KALO_ROOT");
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes content to rel under the root, creating its folders.
  std::string Write(const std::string& rel, const std::string& content) const {
    std::string file = Path(rel);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  std::string path_;
};
