// Module loading in the manner of a plain plugin host: build the path, dlopen with RTLD_NOW so a
// missing symbol shows at load and not in the middle of a request, look the entry up, check the
// table, and close the module again on every failure path.
#include "host/module_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "host/host_log.h"
#include "kalo/kalo_sys_admin.h"

namespace kalohost {

namespace {

// A table without its terminator would be read past its end; no real module has this many methods.
constexpr int kMaxTableRows = 4096;

const char* DlError() {
  const char* error = dlerror();
  return error != nullptr ? error : "unknown error";
}

bool IsTerminator(const KALO::APIDescriptor& row) {
  return row.api == nullptr && row.version == 0 && row.method == nullptr && row.handler == nullptr;
}

}  // namespace

ModuleLoader::~ModuleLoader() {
  methods_.clear();
  // Close in reverse order of loading, as a module loaded later may rely on an earlier one.
  for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) dlclose(*it);
}

bool ModuleLoader::IsModuleFileName(const std::string& file_name) {
  static const std::string kPrefix = "libwebapi-";
  static const std::string kSuffix = ".so";
  return file_name.size() > kPrefix.size() + kSuffix.size() &&
         file_name.compare(0, kPrefix.size(), kPrefix) == 0 &&
         file_name.compare(file_name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

bool ModuleLoader::LoadFolder(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    KALO_HOST_LOG("cannot open module folder %s: %m", folder.c_str());
    return false;
  }
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    if (IsModuleFileName(entry->d_name)) names.push_back(entry->d_name);
  }
  closedir(dir);
  // Name order, so that which module wins a duplicate method does not depend on the file system.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      KALO_HOST_LOG("skipping module %s: not a regular file", path.c_str());
      continue;
    }
    LoadModule(path);
  }
  return true;
}

bool ModuleLoader::LoadModule(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    KALO_HOST_LOG("cannot load module %s: %s", path.c_str(), DlError());
    return false;
  }
  dlerror();
  void* symbol = dlsym(handle, "GetAPITable");
  if (symbol == nullptr) {
    KALO_HOST_LOG("module %s has no GetAPITable: %s", path.c_str(), DlError());
    dlclose(handle);
    return false;
  }
  GetAPITableFunc get_table = reinterpret_cast<GetAPITableFunc>(symbol);
  const KALO::APIDescriptor* table = get_table();
  if (table == nullptr) {
    KALO_HOST_LOG("module %s returned no method table", path.c_str());
    dlclose(handle);
    return false;
  }
  std::vector<MethodEntry> rows;
  int index = 0;
  for (; index < kMaxTableRows && !IsTerminator(table[index]); ++index) {
    const KALO::APIDescriptor& row = table[index];
    if (row.api == nullptr || row.method == nullptr || row.handler == nullptr) {
      KALO_HOST_LOG("module %s has a malformed method table row %d", path.c_str(), index);
      dlclose(handle);
      return false;
    }
    rows.push_back(MethodEntry{row.api, row.version, row.method, row.handler, path});
  }
  if (index == kMaxTableRows) {
    KALO_HOST_LOG("module %s has a method table without its end row", path.c_str());
    dlclose(handle);
    return false;
  }
  if (rows.empty()) {
    KALO_HOST_LOG("module %s has an empty method table", path.c_str());
    dlclose(handle);
    return false;
  }
  for (const MethodEntry& row : rows) {
    for (const MethodEntry& known : methods_) {
      if (known.api == row.api && known.version == row.version && known.method == row.method) {
        KALO_HOST_LOG("method %s %d %s of %s is already served by %s", row.api.c_str(), row.version,
                      row.method.c_str(), path.c_str(), known.module_path.c_str());
      }
    }
  }
  handles_.push_back(handle);
  methods_.insert(methods_.end(), rows.begin(), rows.end());
  return true;
}

bool DefaultModuleFolder(std::string* folder) {
  // The modules live in webapi/ beside the system library the program runs with: build/lib/ in the
  // build, the package's own library folder in an install, wherever the program itself is.
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&KALORootDir), &info) != 0 && info.dli_fname != nullptr) {
    const std::string library = info.dli_fname;
    const size_t slash = library.rfind('/');
    if (slash != std::string::npos) {
      *folder = library.substr(0, slash) + "/webapi";
      return true;
    }
  }
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return false;
  const std::string program(path, static_cast<size_t>(length));
  const size_t slash = program.rfind('/');
  if (slash == std::string::npos) return false;
  *folder = program.substr(0, slash) + "/../lib/webapi";
  return true;
}

}  // namespace kalohost
