// Password hashing with libxcrypt: crypt_gensalt_rn("$y$") for a new yescrypt setting (salt from the
// kernel's random source) and crypt_rn, the form of crypt_r that reports failure as null rather than a
// "*" text. The large crypt_data lives on the heap and is wiped after use. Passwords and hashes are
// never logged or kept.
#include "password.h"

#include <crypt.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "err.h"

namespace {

class CryptData {
 public:
  CryptData() : data_(static_cast<crypt_data*>(calloc(1, sizeof(crypt_data)))) {}
  ~CryptData() {
    if (data_ != nullptr) {
      explicit_bzero(data_, sizeof(*data_));
      free(data_);
    }
  }
  CryptData(const CryptData&) = delete;
  CryptData& operator=(const CryptData&) = delete;
  crypt_data* get() { return data_; }

 private:
  crypt_data* data_;
};

bool ConstantTimeEqual(const char* a, const char* b) {
  size_t length = strlen(a);
  if (length != strlen(b)) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < length; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

namespace kalosys {

int PasswordMatches(const char* hash, const char* password) {
  CryptData data;
  if (data.get() == nullptr) return KALO_FAIL(ORVEX_ERR_NOMEM);
  errno = 0;
  const char* result = crypt_rn(password, hash, data.get(), sizeof(crypt_data));
  if (result == nullptr) return KALO_FAIL_ERRNO(errno != 0 ? errno : EINVAL);
  return ConstantTimeEqual(result, hash) ? 1 : 0;
}

void PasswordBurnTime(const char* password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  CryptData data;
  if (data.get() != nullptr && crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof(setting)) != nullptr) {
    crypt_rn(password, setting, data.get(), sizeof(crypt_data));
  }
}

}  // namespace kalosys

extern "C" int KALOPasswordHash(const char* password, char* out, int size) {
  if (password == nullptr || out == nullptr || size <= 0) return KALO_FAIL(ORVEX_ERR_INVALID);
  out[0] = '\0';
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  errno = 0;
  if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof(setting)) == nullptr) {
    return KALO_FAIL_ERRNO(errno != 0 ? errno : EINVAL);
  }
  CryptData data;
  if (data.get() == nullptr) return KALO_FAIL(ORVEX_ERR_NOMEM);
  errno = 0;
  const char* hash = crypt_rn(password, setting, data.get(), sizeof(crypt_data));
  if (hash == nullptr) return KALO_FAIL_ERRNO(errno != 0 ? errno : EINVAL);
  size_t length = strlen(hash);
  if (length >= static_cast<size_t>(size)) return KALO_FAIL(ORVEX_ERR_INVALID);
  memcpy(out, hash, length + 1);
  return static_cast<int>(length);
}
