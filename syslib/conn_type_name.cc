/*
 * Turns a connection type code into a string literal, which stays valid for good and must not be
 * freed.
 */
#include "conn_type_name.h"

#include "kalo/kalo_sys.h"

namespace kalosys {

const char* ConnTypeName(int code) {
  switch (code) {
    case KALO_CONN_CIFS:
      return "CIFS";
    case KALO_CONN_AFP:
      return "AFP";
    case KALO_CONN_FTP:
      return "FTP";
    case KALO_CONN_TELNET:
      return "TELNET";
    case KALO_CONN_HTTP:
      return "HTTP/HTTPS";
    case KALO_CONN_SSH:
      return "SSH";
    case KALO_CONN_LOGIN:
      return "LOGIN";
    case KALO_CONN_NFS:
      return "NFS";
    case KALO_CONN_SFTP:
      return "SFTP";
    // The log's writers store type codes unchecked, so a row can hold one not listed above.
    default:
      return "UNKNOWN";
  }
}

}  // namespace kalosys
