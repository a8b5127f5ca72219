// Internal: the names of the connection log's type codes, as the listing shows them.
#pragma once

namespace kalosys {

// The name of a type code ("CIFS", "HTTP/HTTPS", ...), "UNKNOWN" for any other code.
const char* ConnTypeName(int code);

}  // namespace kalosys
