// Where the build put its programs and modules, for tests that run them.
#pragma once

#include <string>
#include <vector>

namespace kalotest {

// The build folder (bin/, lib/, lib/webapi/ under it).
std::string BuildDir();
// The path of a program of the build's bin/, e.g. ProgramPath("kalo-webapi").
std::string ProgramPath(const std::string& name);
// The build's module folder, lib/webapi.
std::string ModuleDir();

// The command line of one kalo-webapi call of "KALO.Core.CurrentConnection" version 1 on root, with the
// build's modules: the program, its options, the API words and then params as given.
std::vector<std::string> WebapiArgv(const std::string& root, const std::string& user,
                                    const std::string& method, const std::vector<std::string>& params = {});

}  // namespace kalotest
