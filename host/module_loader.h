// Loads the web API modules of one folder: every file named libwebapi-*.so is opened with dlopen, its
// GetAPITable is looked up and its method table checked. A module that fails any step is logged,
// closed and skipped; the others still load.
#pragma once

#include <string>
#include <vector>

#include "kalo/kalo_webapi.h"

namespace kalohost {

// One method row of a loaded module, with the module it came from.
struct MethodEntry {
  std::string api;
  int version = 0;
  std::string method;
  KALO::APIHandler handler = nullptr;
  std::string module_path;
};

class ModuleLoader {
 public:
  ModuleLoader() = default;
  // Closes every module it opened; their handlers must not be called afterwards.
  ~ModuleLoader();
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  // Loads the modules of folder in name order. Returns false when the folder cannot be read (nothing
  // loaded); a module that fails to load is logged and skipped, and does not make the result false.
  bool LoadFolder(const std::string& folder);

  // Loads one module file. Returns false (logged, nothing kept) when it cannot be used.
  bool LoadModule(const std::string& path);

  // The method rows of every loaded module, in load and table order.
  const std::vector<MethodEntry>& methods() const { return methods_; }
  size_t module_count() const { return handles_.size(); }

  // True when file_name has the form libwebapi-<name>.so with a non-empty name.
  static bool IsModuleFileName(const std::string& file_name);

 private:
  std::vector<void*> handles_;
  std::vector<MethodEntry> methods_;
};

// The build's and an install's module folder: webapi/ beside the loaded libkalosys.so (build/lib/webapi,
// <prefix>/lib/kalo/webapi), else <folder of the running program>/../lib/webapi. Returns false when
// neither path can be told.
bool DefaultModuleFolder(std::string* folder);

}  // namespace kalohost
