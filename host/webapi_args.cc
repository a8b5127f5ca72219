// Parsing of kalo-webapi's command line. Options take their value from the next argument; every
// other argument is one name=value parameter, and a name may appear once only so that a script's
// mistake is not silently resolved one way or the other.
#include "host/webapi_args.h"

#include "host/param_value.h"

namespace kalohost {

namespace {

// The value of an option that takes one, from the next argument.
bool TakeValue(int argc, char** argv, int* index, std::string* value, std::string* error) {
  if (*index + 1 >= argc) {
    *error = std::string(argv[*index]) + " needs a value";
    return false;
  }
  *value = argv[++*index];
  return true;
}

// An option's value that may not be empty; what names what it needs ("a folder").
bool TakeFilledValue(int argc, char** argv, int* index, const char* what, std::string* value,
                     std::string* error) {
  if (!TakeValue(argc, argv, index, value, error)) return false;
  if (value->empty()) {
    *error = std::string(argv[*index - 1]) + " needs " + what;
    return false;
  }
  return true;
}

// Which of the required arguments have come.
struct Seen {
  bool api = false;
  bool version = false;
  bool method = false;
  bool user = false;
};

// The option at *index, with its value when it takes one; *index is left on the last argument used.
bool ParseOption(int argc, char** argv, int* index, WebApiArgs* args, Seen* seen, std::string* error) {
  const std::string arg = argv[*index];
  if (arg == "--root") {
    args->has_root = TakeFilledValue(argc, argv, index, "a folder", &args->root, error);
    return args->has_root;
  }
  if (arg == "--modules") {
    args->has_modules = TakeFilledValue(argc, argv, index, "a folder", &args->modules, error);
    return args->has_modules;
  }
  if (arg == "--user") {
    seen->user = TakeFilledValue(argc, argv, index, "a name", &args->user, error);
    return seen->user;
  }
  if (arg == "--session-file") {
    // An empty path is kept: the module then sees a host without a session file.
    args->has_session_file = TakeValue(argc, argv, index, &args->session_file, error);
    return args->has_session_file;
  }
  if (arg == "--demo") {
    args->demo = true;
    return true;
  }
  *error = "unknown option " + arg;
  return false;
}

// api= and method=, each once.
bool TakeOnce(const char* name, const std::string& value, bool* seen, std::string* out, std::string* error) {
  if (*seen) {
    *error = std::string(name) + " given twice";
    return false;
  }
  *out = value;
  *seen = true;
  return true;
}

bool TakeVersion(const std::string& value, WebApiArgs* args, Seen* seen, std::string* error) {
  if (seen->version) {
    *error = "version given twice";
    return false;
  }
  const Json::Value version = ParseParamValue(value);
  if ((version.type() != Json::intValue && version.type() != Json::uintValue) || !version.isInt()) {
    *error = "version must be an integer, got '" + value + "'";
    return false;
  }
  args->version = version.asInt();
  seen->version = true;
  return true;
}

// One name=value argument: the call's name or one of its parameters.
bool ParseNameValue(const std::string& arg, WebApiArgs* args, Seen* seen, std::string* error) {
  const size_t equals = arg.find('=');
  if (equals == std::string::npos || equals == 0) {
    *error = "expected name=value, got '" + arg + "'";
    return false;
  }
  const std::string name = arg.substr(0, equals);
  const std::string value = arg.substr(equals + 1);
  if (name == "api") return TakeOnce("api", value, &seen->api, &args->api, error);
  if (name == "version") return TakeVersion(value, args, seen, error);
  if (name == "method") return TakeOnce("method", value, &seen->method, &args->method, error);
  if (!args->params.emplace(name, value).second) {
    *error = "parameter " + name + " given twice";
    return false;
  }
  return true;
}

}  // namespace

bool ParseWebApiArgs(int argc, char** argv, WebApiArgs* args, std::string* error) {
  Seen seen;
  for (int i = 0; i < argc; ++i) {
    const bool parsed = std::string(argv[i]).compare(0, 2, "--") == 0
                            ? ParseOption(argc, argv, &i, args, &seen, error)
                            : ParseNameValue(argv[i], args, &seen, error);
    if (!parsed) return false;
  }
  if (!seen.user) {
    *error = "--user NAME is required";
    return false;
  }
  if (!seen.api || !seen.version || !seen.method) {
    *error = "api=, version= and method= are required";
    return false;
  }
  return true;
}

}  // namespace kalohost
