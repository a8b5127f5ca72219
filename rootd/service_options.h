// The command line of kalo-rootd:
//   kalo-rootd [--root DIR] [--socket PATH] [--web-user NAME] [--prepare]
// --root sets KALO_ROOT; without --socket the listening socket comes from systemd; --web-user (default
// www-data) names the one user besides root that may connect; --prepare only lays the root out.
#pragma once

#include <string>

namespace kalorootd {

struct ServiceOptions {
  std::string root;         // empty: $KALO_ROOT or the library's default
  std::string socket_path;  // empty: the socket systemd passes
  std::string web_user = "www-data";
  bool prepare_only = false;
};

// Reads argv into *options. False with the reason in *error for a usage error.
bool ParseServiceOptions(int argc, char** argv, ServiceOptions* options, std::string* error);

}  // namespace kalorootd
