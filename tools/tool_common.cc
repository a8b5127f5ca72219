// Shared helpers of the tools.
#include "tool_common.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cstring>

namespace kalotools {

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
      fputs(program.help, stdout);
      *code = fflush(stdout) == 0 ? kExitOk : kExitRefused;
      return true;
    }
    if (arg == "--version") {
      printf("%s %s\n", program.name, Version());
      *code = fflush(stdout) == 0 ? kExitOk : kExitRefused;
      return true;
    }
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
  return true;
}

bool ParseUnsigned(const std::string& text, unsigned int* value) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number > 0xffffffffull) return false;
  *value = static_cast<unsigned int>(number);
  return true;
}

bool IsTimeText(const std::string& text) {
  static const char kForm[] = "dddd/dd/dd dd:dd:dd";
  if (text.size() != sizeof(kForm) - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return false;
  }
  auto field = [&text](size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  const int month = field(5), day = field(8), hour = field(11), minute = field(14), second = field(17);
  // A leap second may stand at :60.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 60;
}

long long MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace kalotools
