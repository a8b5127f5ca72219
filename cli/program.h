// What every program of the project says of itself and how it reports: the exit codes, one-line
// messages, --help and --version, usage errors, the --root option and the check of the data root it
// is given. Below both the web API host and the tools, so that neither includes the other's files.
#pragma once

#include <string>
#include <vector>

namespace kalotools {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;  // the data refuses the request: unknown user, bad value
constexpr int kExitUsage = 2;

// Prints "<program>: <message>" as one line on stderr and returns code.
int Message(const char* program, int code, const std::string& message);

// What a program says of itself: --help prints help, --version "<name> <version>".
struct ProgramInfo {
  const char* name;
  const char* help;  // the whole usage text, several lines ending in '\n'
  // The options that take the next argument as their value, so that a value such as "-h" is not help.
  std::vector<std::string> value_options;
};

// The project's version, as CMakeLists.txt's project() gives it.
const char* Version();

// Answers --help, -h or --version where an option may stand (not as an option's value, not after
// "--"): the text on stdout. Returns true with *code set when it answered, false to go on.
bool AnswerHelpOrVersion(const ProgramInfo& program, int argc, char** argv, int* code);

// A usage error: "<program>: <message> (see <program> --help)" on stderr; returns kExitUsage.
int UsageError(const char* program, const std::string& message);

// How a command uses its data root: kRead needs a root that holds data already (a folder with at least
// one of etc/, var/, run/); kCreate only an existing folder, in which the library makes its folders.
enum class RootUse { kRead, kCreate };

// Whether root can serve a command of that use; when not, says why on stderr (the caller then exits
// with kExitUsage).
bool DataRootUsable(const char* program, const std::string& root, RootUse use);

// Takes a leading "--root DIR" off the arguments and sets KALO_ROOT from it, before any library call.
// *index is the first argument after the program name, moved past the option. Returns false with the
// reason in *error.
bool TakeRootOption(int argc, char** argv, int* index, std::string* error);

}  // namespace kalotools
