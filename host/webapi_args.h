// The command line of kalo-webapi:
//   kalo-webapi [--root DIR] [--modules DIR] --user NAME [--demo] [--session-file PATH]
//               api=NAME version=N method=NAME [name=value ...]
#pragma once

#include <map>
#include <string>

namespace kalohost {

struct WebApiArgs {
  bool has_root = false;
  std::string root;
  bool has_modules = false;
  std::string modules;
  std::string user;
  bool demo = false;
  bool has_session_file = false;
  std::string session_file;
  std::string api;
  int version = 0;
  std::string method;
  // Every name=value other than api, version and method, value still as text.
  std::map<std::string, std::string> params;
};

// Parses argv (without the program name). Returns false with a one-line reason in *error.
bool ParseWebApiArgs(int argc, char** argv, WebApiArgs* args, std::string* error);

}  // namespace kalohost
