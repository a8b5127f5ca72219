// New passwords from standard input. The clear text is read into a local buffer, hashed with the
// library's call and wiped; it is never printed, logged or stored.
#include "password_input.h"

#include <string.h>

#include "kalo/kalo_sys_admin.h"

namespace kalotools {

namespace {

// More than any passphrase needs, and a bound on what is read.
constexpr size_t kMaxPassword = 1024;

}  // namespace

namespace {

// Reads into buffer (kMaxPassword + 2 bytes), NUL-terminated, one line end dropped.
bool ReadInto(FILE* in, char* buffer, size_t size, std::string* error) {
  const size_t length = fread(buffer, 1, size - 1, in);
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
  } else if (memchr(buffer, '\n', end) != nullptr || memchr(buffer, '\r', end) != nullptr) {
    *error = "the password holds a line end";
    ok = false;
  }
  return ok;
}

}  // namespace

bool ReadPassword(FILE* in, std::string* password, std::string* error) {
  char buffer[kMaxPassword + 2];
  const bool ok = ReadInto(in, buffer, sizeof buffer, error);
  if (ok) password->assign(buffer);
  explicit_bzero(buffer, sizeof(buffer));
  return ok;
}

void WipePassword(std::string* password) {
  if (!password->empty()) explicit_bzero(&(*password)[0], password->size());
  password->clear();
}

bool ReadPasswordHash(FILE* in, std::string* hash, std::string* error) {
  char buffer[kMaxPassword + 2];
  bool ok = ReadInto(in, buffer, sizeof buffer, error);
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
