// New passwords from standard input. The clear text is read into a local buffer, hashed with the
// library's call and wiped; it is never printed, logged or stored.
#include "password_input.h"

#include <string.h>

#include "platform/kalo_sys.h"

namespace kalotools {

namespace {

// More than any passphrase needs, and a bound on what is read.
constexpr size_t kMaxPassword = 1024;

}  // namespace

bool ReadPasswordHash(FILE* in, std::string* hash, std::string* error) {
  char buffer[kMaxPassword + 2];
  const size_t length = fread(buffer, 1, sizeof(buffer) - 1, in);
  bool ok = !ferror(in);
  size_t end = length;
  if (end > 0 && buffer[end - 1] == '\n') --end;
  if (end > 0 && buffer[end - 1] == '\r') --end;
  buffer[end] = '\0';
  if (!ok) {
    *error = "cannot read the password";
  } else if (length > kMaxPassword) {
    *error = "the password is longer than 1024 bytes";
    ok = false;
  } else if (end == 0) {
    *error = "the password is empty";
    ok = false;
  } else if (memchr(buffer, '\0', end) != nullptr) {
    *error = "the password holds a NUL character";
    ok = false;
  }
  if (ok) {
    char out[512];
    if (KALOPasswordHash(buffer, out, sizeof(out)) < 0) {
      *error = "cannot hash the password (error " + std::to_string(ORVEXErrGet()) + ")";
      ok = false;
    } else {
      *hash = out;
    }
    explicit_bzero(out, sizeof(out));
  }
  explicit_bzero(buffer, sizeof(buffer));
  return ok;
}

}  // namespace kalotools
