// Where the build put its programs and modules, for tests that run them.
#pragma once

#include <string>

namespace kalotest {

// The build folder (bin/, lib/, lib/webapi/ under it).
std::string BuildDir();
// The path of a program of the build's bin/, e.g. ProgramPath("kalo-webapi").
std::string ProgramPath(const std::string& name);
// The build's module folder, lib/webapi.
std::string ModuleDir();

}  // namespace kalotest
