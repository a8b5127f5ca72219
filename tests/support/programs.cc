// Paths of the build's programs; KALO_BUILD_DIR is set by the build for this library as for the tests.
#include "programs.h"

#ifndef KALO_BUILD_DIR
#error "KALO_BUILD_DIR must name the build folder"
#endif

namespace kalotest {

std::string BuildDir() { return KALO_BUILD_DIR; }
std::string ProgramPath(const std::string& name) { return BuildDir() + "/bin/" + name; }
std::string ModuleDir() { return BuildDir() + "/lib/webapi"; }

}  // namespace kalotest
