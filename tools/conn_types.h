// The names the tools accept and print for the connection log's type codes (kalo/conn_types.h).
#pragma once

#include <string>

namespace kalotools {

// The code of TYPE: a name of the table ("CIFS", "HTTP/HTTPS", ...) or a decimal code 0 or more.
// Returns false when it is neither.
bool ParseConnType(const std::string& text, int* code);

// The table's name of code, or null when the table has none.
const char* ConnTypeName(int code);

}  // namespace kalotools
