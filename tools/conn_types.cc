// Type names of the connection log. Services may log codes the table does not name, so a code is
// accepted as it stands and printed as a number.
#include "conn_types.h"

#include "kalo/kalo_sys.h"
#include "tool_common.h"

namespace kalotools {

namespace {

const struct {
  const char* name;
  int code;
} kTypes[] = {
    {"CIFS", KALO_CONN_CIFS},     {"AFP", KALO_CONN_AFP},         {"FTP", KALO_CONN_FTP},
    {"TELNET", KALO_CONN_TELNET}, {"HTTP/HTTPS", KALO_CONN_HTTP}, {"SSH", KALO_CONN_SSH},
    {"LOGIN", KALO_CONN_LOGIN},   {"NFS", KALO_CONN_NFS},         {"SFTP", KALO_CONN_SFTP},
};

}  // namespace

bool ParseConnType(const std::string& text, int* code) {
  for (const auto& type : kTypes) {
    if (text == type.name) {
      *code = type.code;
      return true;
    }
  }
  unsigned int number = 0;
  if (!ParseUnsigned(text, &number) || number > 0x7fffffffu) return false;
  *code = static_cast<int>(number);
  return true;
}

const char* ConnTypeName(int code) {
  for (const auto& type : kTypes) {
    if (code == type.code) return type.name;
  }
  return nullptr;
}

}  // namespace kalotools
