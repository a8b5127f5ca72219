// The library's root directory and path helpers. Uses getenv, stat and mkdir; it does not resolve
// symbolic links or normalise ".." (the root comes from the administrator, not from a request), and it
// never changes the mode of a folder that already exists.
#include "root.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "err.h"

extern "C" const char* KALORootDir(void) {
  const char* root = getenv("KALO_ROOT");
  return (root != nullptr && root[0] != '\0') ? root : "/var/lib/kalo";
}

namespace kalosys {

std::string RootPath(const char* rel) {
  std::string path = KALORootDir();
  if (path.back() != '/') path += '/';
  return path + rel;
}

std::string ParentDir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int MakeDirs(const std::string& dir, mode_t mode) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? 0 : KALO_FAIL_ERRNO(ENOTDIR);
  }
  if (errno != ENOENT) return KALO_FAIL_ERRNO(errno);
  std::string parent = ParentDir(dir);
  if (parent != dir && parent != "." && parent != "/" && MakeDirs(parent, mode) != 0) return -1;
  // Another process may create the same folder at the same moment; that is success too.
  if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return KALO_FAIL_ERRNO(errno);
  return 0;
}

}  // namespace kalosys
