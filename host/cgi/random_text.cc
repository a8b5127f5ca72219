// getrandom(2) without flags: it blocks only until the kernel's pool is first seeded, then never fails
// short for 32 bytes; EINTR is retried.
#include "host/cgi/random_text.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>

namespace kalocgi {

namespace {

constexpr size_t kSecretBytes = 32;
constexpr size_t kMinIdLength = 32;
constexpr size_t kMaxIdLength = 128;

bool IsIdChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool NewSecretText(std::string* text) {
  // The text is cleared only after all 32 bytes are in, so a failed call leaves the caller's
  // string as it was.
  unsigned char bytes[kSecretBytes];
  size_t done = 0;
  while (done < sizeof(bytes)) {
    const ssize_t n = getrandom(bytes + done, sizeof(bytes) - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  text->clear();
  unsigned int bits = 0;
  int count = 0;
  for (unsigned char byte : bytes) {
    // At most 4 bits wait from the byte before, so 12 low bits of the sum matter. Older ones shift
    // out of the unsigned value or are masked off by 0x3f.
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      text->push_back(kAlphabet[(bits >> count) & 0x3f]);
    }
  }
  // 256 bits give 42 characters and leave 4 bits, which move up by 2 to form the 43rd.
  if (count > 0) text->push_back(kAlphabet[(bits << (6 - count)) & 0x3f]);
  // A plain memset could be optimized away here, since nothing reads the bytes again.
  explicit_bzero(bytes, sizeof(bytes));
  return true;
}

bool IsSessionId(const std::string& text) {
  if (text.size() < kMinIdLength || text.size() > kMaxIdLength) return false;
  for (char c : text) {
    if (!IsIdChar(c)) return false;
  }
  return true;
}

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences gather in diff without an early exit: 'a' against 'b' leaves 3, and no later
  // character can clear it.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace kalocgi
