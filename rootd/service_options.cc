// Each option at most once, each value a non-empty text; nothing but options is taken.
#include "service_options.h"

#include <string.h>

namespace kalorootd {

namespace {

// On success *index is left on the value, so the caller's ++index steps past it: with --root at 1
// and its value at 2, the loop goes on at 3.
bool TakeValue(int argc, char** argv, int* index, std::string* value, std::string* error) {
  const std::string option = argv[*index];
  // The target text itself marks a repeat, so it must start out empty; the refusal of empty values
  // below keeps this test reliable.
  if (!value->empty()) {
    *error = option + " given twice";
    return false;
  }
  if (*index + 1 >= argc || argv[*index + 1][0] == '\0') {
    *error = option + " needs a value";
    return false;
  }
  *index += 1;
  *value = argv[*index];
  return true;
}

}  // namespace

bool ParseServiceOptions(int argc, char** argv, ServiceOptions* options, std::string* error) {
  // Collected apart because options->web_user already holds its default, which TakeValue would
  // take for an earlier --web-user.
  std::string web_user;
  for (int index = 1; index < argc; ++index) {
    const char* arg = argv[index];
    bool ok = true;
    if (strcmp(arg, "--root") == 0) {
      ok = TakeValue(argc, argv, &index, &options->root, error);
    } else if (strcmp(arg, "--socket") == 0) {
      ok = TakeValue(argc, argv, &index, &options->socket_path, error);
    } else if (strcmp(arg, "--web-user") == 0) {
      ok = TakeValue(argc, argv, &index, &web_user, error);
    } else if (strcmp(arg, "--prepare") == 0) {
      options->prepare_only = true;
    } else {
      *error = std::string("unknown argument: ") + arg;
      return false;
    }
    if (!ok) return false;
  }
  if (!web_user.empty()) options->web_user = web_user;
  return true;
}

}  // namespace kalorootd
