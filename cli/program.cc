// The programs' common messages, help and version answers, and the data root's option and check.
#include "cli/program.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>

namespace kalotools {

// Messages go to stderr through Message, which hands back the code it was given, so a caller can
// report and return in one step. Help and version answers go to stdout and leave their exit code
// in *code. TakeRootOption puts the folder into the environment unchecked, while DataRootUsable
// judges a path passed to it and changes nothing.
int Message(const char* program, int code, const std::string& message) {
  fprintf(stderr, "%s: %s\n", program, message.c_str());
  return code;
}

const char* Version() { return KALO_VERSION; }

bool AnswerHelpOrVersion(const ProgramInfo& program, int argc, char** argv, int* code) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") {
      // stdout is buffered, so a failed write may show only at the flush, which then turns the
      // answer into kExitRefused.
      fputs(program.help, stdout);
      *code = fflush(stdout) == 0 ? kExitOk : kExitRefused;
      return true;
    }
    if (arg == "--version") {
      printf("%s %s\n", program.name, Version());
      *code = fflush(stdout) == 0 ? kExitOk : kExitRefused;
      return true;
    }
    // With "--root" listed, "--root -h" steps over "-h" here, and the outer ++i moves on to the
    // argument after it.
    for (const std::string& option : program.value_options) {
      if (arg == option) {
        ++i;
        break;
      }
    }
  }
  return false;
}

int UsageError(const char* program, const std::string& message) {
  return Message(program, kExitUsage, message + " (see " + program + " --help)");
}

namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool DataRootUsable(const char* program, const std::string& root, RootUse use) {
  struct stat st;
  // An empty root never reaches stat, so errno says nothing about it and the message gives its own
  // reason.
  if (root.empty() || stat(root.c_str(), &st) != 0) {
    Message(program, kExitUsage,
            "no data root " + root + ": " + (root.empty() ? "no folder given" : strerror(errno)));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    Message(program, kExitUsage, "no data root " + root + ": not a folder");
    return false;
  }
  if (use == RootUse::kCreate) return true;
  // A root that was never written holds none of them; reading it would answer as if it were empty.
  for (const char* folder : {"/etc", "/var", "/run"}) {
    if (IsFolder(root + folder)) return true;
  }
  Message(program, kExitUsage, "no data root " + root + ": it holds none of etc/, var/, run/");
  return false;
}

bool TakeRootOption(int argc, char** argv, int* index, std::string* error) {
  if (*index >= argc || std::strcmp(argv[*index], "--root") != 0) return true;
  if (*index + 1 >= argc || argv[*index + 1][0] == '\0') {
    *error = "--root needs a folder";
    return false;
  }
  if (setenv("KALO_ROOT", argv[*index + 1], 1) != 0) {
    *error = "cannot set KALO_ROOT";
    return false;
  }
  *index += 2;
  // For "prog --root /data list", *index goes from 1 to 3; on failure it stays put.
  return true;
}

}  // namespace kalotools
