// UTF-8 upper-casing with ICU's ucasemap_utf8ToUpper in the root locale (no Turkish or Lithuanian
// special cases), through one UCaseMap per thread. ICU copies ill-formed bytes through, so the text is
// validated first. A pure 7-bit text takes a fast path that maps a-z to A-Z, which is exactly what the
// root locale does to ASCII. A result that does not fit the buffer with its NUL is a failure, never a
// cut text; on failure the buffer holds the empty text. No system call.
#include <limits.h>
#include <string.h>
#include <unicode/ucasemap.h>

#include "err.h"
#include "utf8.h"

namespace {

class ThreadCaseMap {
 public:
  ~ThreadCaseMap() { ucasemap_close(map_); }
  UCaseMap* get() {
    if (map_ == nullptr) {
      UErrorCode status = U_ZERO_ERROR;
      map_ = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
      if (U_FAILURE(status)) {
        ucasemap_close(map_);
        map_ = nullptr;
      }
    }
    return map_;
  }

 private:
  UCaseMap* map_ = nullptr;
};

thread_local ThreadCaseMap case_map;

int Refuse(char* buffer, int code) {
  buffer[0] = '\0';
  return KALO_FAIL(code);
}

}  // namespace

extern "C" int ORVEXUnicodeUTF8StrUpper(const char* text, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return KALO_FAIL(ORVEX_ERR_INVALID);
  if (text == nullptr) return Refuse(buffer, ORVEX_ERR_INVALID);
  size_t length = strlen(text);
  if (length >= INT32_MAX) return Refuse(buffer, ORVEX_ERR_INVALID);
  bool ascii = true;
  for (size_t i = 0; i < length && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
  if (ascii) {
    if (length >= static_cast<size_t>(size)) return Refuse(buffer, ORVEX_ERR_INVALID);
    for (size_t i = 0; i < length; ++i) {
      char c = text[i];
      buffer[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    buffer[length] = '\0';
    return static_cast<int>(length);
  }
  if (!kalosys::IsValidUtf8(text, length)) return Refuse(buffer, ORVEX_ERR_INVALID);
  UCaseMap* map = case_map.get();
  if (map == nullptr) return Refuse(buffer, ORVEX_ERR_NOMEM);
  UErrorCode status = U_ZERO_ERROR;
  int32_t result = ucasemap_utf8ToUpper(map, buffer, size, text, static_cast<int32_t>(length), &status);
  // result == size fits without the NUL only (ICU then warns U_STRING_NOT_TERMINATED_WARNING).
  if (U_FAILURE(status) || result < 0 || result >= size) {
    return Refuse(buffer, status == U_MEMORY_ALLOCATION_ERROR ? ORVEX_ERR_NOMEM : ORVEX_ERR_INVALID);
  }
  buffer[result] = '\0';
  return result;
}
