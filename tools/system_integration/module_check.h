// Whether a module a service is told to load would load: the PAM modules the hook's lines name and
// the NSS module, each opened with dlopen as the service opens it, every symbol bound at once.
#pragma once

#include <string>

namespace kalosystem {

// A PAM module by its absolute path. It must be a regular file that, like its folder, belongs to root
// (or the running user) and nobody else can write, since the check runs its code in this process.
// Returns true when it loads; *detail says what was found.
bool PamModuleLoads(const std::string& path, std::string* detail);

// A library by the name the dynamic linker searches for (libnss_extrausers.so.2).
bool LibraryLoads(const std::string& name, std::string* detail);

}  // namespace kalosystem
