// Type names of the connection log. Services may log codes the table does not name, so a code is
// accepted as it stands and printed as a number.
#include "conn_types.h"

#include "kalo/conn_types.h"
#include "tool_common.h"

namespace kalotools {

bool ParseConnType(const std::string& text, int* code) {
  if (const kalo::ConnType* type = kalo::ConnTypeNamed(text)) {
    *code = type->code;
    return true;
  }
  unsigned int number = 0;
  if (!ParseUnsigned(text, &number) || number > 0x7fffffffu) return false;
  *code = static_cast<int>(number);
  return true;
}

const char* ConnTypeName(int code) {
  const kalo::ConnType* type = kalo::ConnTypeOfCode(code);
  return type != nullptr ? type->name : nullptr;
}

}  // namespace kalotools
