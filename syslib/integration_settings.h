// Internal: the root's etc/integration, written by kalo-system install for the one root whose users are
// the machine's accounts. A root without the file keeps its users to itself.
#pragma once

#include <string>

namespace kalosys {

struct IntegrationSettings {
  bool integrated = false;
  std::string extrausers_dir = "/var/lib/extrausers";  // passwd, group and shadow kept in step
  bool samba = false;                                  // keep Samba's account store in step
  std::string pdbedit = "/usr/bin/pdbedit";
  std::string smbpasswd = "/usr/bin/smbpasswd";
  std::string home_base = "/home";
  std::string shell = "/bin/sh";
  std::string etc_dir = "/etc";  // where the machine's own passwd and group are read
};

// Reads the root's settings into *settings (the defaults, integrated false, when there is no file).
// The file names programs the library runs, so it must be a regular file of the library's user that
// nobody else may write; values must be absolute paths or yes/no. Returns 0, or -1 with the error set.
int ReadIntegrationSettings(IntegrationSettings* settings);

}  // namespace kalosys
