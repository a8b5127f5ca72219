// Parsing of kalo-webapi's command line. Options take their value from the next argument; every
// other argument is one name=value parameter, and a name may appear once only so that a script's
// mistake is not silently resolved one way or the other.
#include "webapi_args.h"

#include "param_value.h"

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

}  // namespace

bool ParseWebApiArgs(int argc, char** argv, WebApiArgs* args, std::string* error) {
  bool has_api = false, has_version = false, has_method = false, has_user = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.compare(0, 2, "--") == 0) {
      if (arg == "--root") {
        if (!TakeValue(argc, argv, &i, &args->root, error)) return false;
        if (args->root.empty()) {
          *error = "--root needs a folder";
          return false;
        }
        args->has_root = true;
      } else if (arg == "--modules") {
        if (!TakeValue(argc, argv, &i, &args->modules, error)) return false;
        if (args->modules.empty()) {
          *error = "--modules needs a folder";
          return false;
        }
        args->has_modules = true;
      } else if (arg == "--user") {
        if (!TakeValue(argc, argv, &i, &args->user, error)) return false;
        if (args->user.empty()) {
          *error = "--user needs a name";
          return false;
        }
        has_user = true;
      } else if (arg == "--session-file") {
        // An empty path is kept: the module then sees a host without a session file.
        if (!TakeValue(argc, argv, &i, &args->session_file, error)) return false;
        args->has_session_file = true;
      } else if (arg == "--demo") {
        args->demo = true;
      } else {
        *error = "unknown option " + arg;
        return false;
      }
      continue;
    }
    const size_t equals = arg.find('=');
    if (equals == std::string::npos || equals == 0) {
      *error = "expected name=value, got '" + arg + "'";
      return false;
    }
    const std::string name = arg.substr(0, equals);
    const std::string value = arg.substr(equals + 1);
    if (name == "api") {
      if (has_api) {
        *error = "api given twice";
        return false;
      }
      args->api = value;
      has_api = true;
    } else if (name == "version") {
      const Json::Value version = ParseParamValue(value);
      if (has_version) {
        *error = "version given twice";
        return false;
      }
      if ((version.type() != Json::intValue && version.type() != Json::uintValue) || !version.isInt()) {
        *error = "version must be an integer, got '" + value + "'";
        return false;
      }
      args->version = version.asInt();
      has_version = true;
    } else if (name == "method") {
      if (has_method) {
        *error = "method given twice";
        return false;
      }
      args->method = value;
      has_method = true;
    } else if (!args->params.emplace(name, value).second) {
      *error = "parameter " + name + " given twice";
      return false;
    }
  }
  if (!has_user) {
    *error = "--user NAME is required";
    return false;
  }
  if (!has_api || !has_version || !has_method) {
    *error = "api=, version= and method= are required";
    return false;
  }
  return true;
}

}  // namespace kalohost
