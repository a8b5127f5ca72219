// Uses lstat and dlopen (RTLD_NOW | RTLD_LOCAL, as PAM and glibc's NSS bind their modules) and
// dlclose.
#include "module_check.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalosystem {

namespace {

// Finds out whether a shared object loads by actually loading it into this process and closing it
// again, which runs its initialisation code. The path variant therefore goes through lstat checks
// of the form of the path, the file type, and the owner and mode of file and folder before it
// reaches the shared dlopen step. The name variant goes there directly. detail is filled on
// success and on failure alike.
bool Trusted(const struct stat& st) {
  return (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & 022) == 0;
}

bool Loads(const std::string& name, std::string* detail) {
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message as it returns it, so it is called once and the result kept.
    const char* why = dlerror();
    *detail = std::string("does not load: ") + (why != nullptr ? why : "unknown reason");
    return false;
  }
  dlclose(handle);
  *detail = "loads";
  return true;
}

}  // namespace

bool PamModuleLoads(const std::string& path, std::string* detail) {
  struct stat st, folder;
  if (path.empty() || path[0] != '/') {
    *detail = "not an absolute path";
    return false;
  }
  // lstat does not follow a final symbolic link, so a link fails the regular file test below.
  if (lstat(path.c_str(), &st) != 0) {
    *detail = errno == ENOENT ? "no such file" : std::string(strerror(errno));
    return false;
  }
  const std::string parent = path.substr(0, path.rfind('/'));
  if (!S_ISREG(st.st_mode)) {
    *detail = "not a regular file";
    return false;
  }
  // For "/x.so" the parent comes out empty, so "/" is examined instead. The folder matters because
  // whoever can write to it can replace the file.
  if (!Trusted(st) || lstat(parent.empty() ? "/" : parent.c_str(), &folder) != 0 || !Trusted(folder)) {
    *detail = "it or its folder may be written by another user; not loaded";
    return false;
  }
  return Loads(path, detail);
}

bool LibraryLoads(const std::string& name, std::string* detail) { return Loads(name, detail); }

}  // namespace kalosystem
