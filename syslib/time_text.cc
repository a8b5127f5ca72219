// Time texts. Uses localtime_r and strftime; the form check looks at the characters only and does not
// reject dates such as 2026/02/30, which still sort correctly.
#include "time_text.h"

#include <string.h>

#include "err.h"

namespace kalosys {

int FormatLocalTime(time_t t, char (&text)[kTimeTextSize]) {
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) {
    text[0] = '\0';
    return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  if (strftime(text, sizeof(text), "%Y/%m/%d %H:%M:%S", &tm) != kTimeTextSize - 1) {
    text[0] = '\0';
    return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  return 0;
}

bool IsTimeText(const char* text) {
  static const char kForm[] = "DDDD/DD/DD DD:DD:DD";
  if (strlen(text) != sizeof(kForm) - 1) return false;
  for (size_t i = 0; kForm[i] != '\0'; ++i) {
    bool ok = kForm[i] == 'D' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kForm[i];
    if (!ok) return false;
  }
  return true;
}

}  // namespace kalosys

extern "C" int KALOTimeText(time_t t, char* text, int size) {
  if (text == nullptr || size < kalosys::kTimeTextSize) {
    if (text != nullptr && size > 0) text[0] = '\0';
    return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  return kalosys::FormatLocalTime(t, *reinterpret_cast<char(*)[kalosys::kTimeTextSize]>(text));
}
