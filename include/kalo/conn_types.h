// The connection types, in one table: each type code of the connection log with the name that the
// listings, the tools and the root service show and read, and the part of a process's name that marks
// the type's server. The admin page keeps its own list of the names, in this order (web/js/rows.js);
// a unit test holds it to this table.
#pragma once

#include <string>

#include "kalo/kalo_sys.h"

namespace kalo {

struct ConnType {
  int code;
  const char* name;
  // Null for a type without a server process of its own to end: NFS is the kernel's, a console
  // login a login shell, a web session no process at all.
  const char* server_name;
};

// In the order the admin page offers them.
inline constexpr ConnType kConnTypes[] = {
    {KALO_CONN_CIFS, "CIFS", "smbd"},        {KALO_CONN_AFP, "AFP", "afpd"},
    {KALO_CONN_NFS, "NFS", nullptr},         {KALO_CONN_FTP, "FTP", "ftpd"},
    {KALO_CONN_SFTP, "SFTP", "sftpd"},       {KALO_CONN_SSH, "SSH", "sshd"},
    {KALO_CONN_TELNET, "TELNET", "telnetd"}, {KALO_CONN_LOGIN, "LOGIN", nullptr},
    {KALO_CONN_HTTP, "HTTP/HTTPS", nullptr},
};

// What a listing shows for a code the table does not hold.
inline constexpr char kUnknownConnTypeName[] = "UNKNOWN";

// The table's entry for code, or null when it has none.
inline const ConnType* ConnTypeOfCode(int code) {
  for (const ConnType& type : kConnTypes) {
    if (type.code == code) return &type;
  }
  return nullptr;
}

// The table's entry named name (exactly, letter case too), or null when it has none.
inline const ConnType* ConnTypeNamed(const std::string& name) {
  for (const ConnType& type : kConnTypes) {
    if (name == type.name) return &type;
  }
  return nullptr;
}

// The name a listing shows for code: the table's, or kUnknownConnTypeName.
inline const char* ShownConnTypeName(int code) {
  const ConnType* type = ConnTypeOfCode(code);
  return type != nullptr ? type->name : kUnknownConnTypeName;
}

}  // namespace kalo
