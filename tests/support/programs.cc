// Paths of the build's programs; KALO_BUILD_DIR is set by the build for this library as for the tests.
#include "programs.h"

#ifndef KALO_BUILD_DIR
#error "KALO_BUILD_DIR must name the build folder"
#endif

namespace kalotest {

// Joins fixed names to the build folder set at compile time and puts the resulting paths into a
// ready kalo-webapi command line, without checking that the files exist.
std::string BuildDir() { return KALO_BUILD_DIR; }
std::string ProgramPath(const std::string& name) { return BuildDir() + "/bin/" + name; }
std::string ModuleDir() { return BuildDir() + "/lib/webapi"; }

std::vector<std::string> WebapiArgv(const std::string& root, const std::string& user,
                                    const std::string& method, const std::vector<std::string>& params) {
  // An option and its value are separate words, while api, version and method are each one
  // name=value word.
  std::vector<std::string> argv = {ProgramPath("kalo-webapi"),
                                   "--root",
                                   root,
                                   "--modules",
                                   ModuleDir(),
                                   "--user",
                                   user,
                                   "api=KALO.Core.CurrentConnection",
                                   "version=1",
                                   "method=" + method};
  // Added last and unchanged, so each entry must already be one whole word.
  argv.insert(argv.end(), params.begin(), params.end());
  return argv;
}

}  // namespace kalotest
