// Time texts. Uses localtime_r; the digits are written by hand (what strftime's "%Y/%m/%d %H:%M:%S"
// writes for years 1000 to 9999, at a fraction of its cost per record). The form check looks at the
// characters only and does not reject dates such as 2026/02/30, which still sort correctly.
#include "time_text.h"

#include <string.h>

#include "err.h"

namespace kalosys {

namespace {

char* TwoDigits(int value, char* out) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

}  // namespace

int FormatLocalTime(time_t t, char (&text)[kTimeTextSize]) {
  struct tm tm;
  // A year of fewer than four digits would make a shorter text that no longer sorts as time.
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 1000 || tm.tm_year + 1900 > 9999) {
    text[0] = '\0';
    return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  const int year = tm.tm_year + 1900;
  char* out = TwoDigits(year / 100, text);
  out = TwoDigits(year % 100, out);
  *out++ = '/';
  out = TwoDigits(tm.tm_mon + 1, out);
  *out++ = '/';
  out = TwoDigits(tm.tm_mday, out);
  *out++ = ' ';
  out = TwoDigits(tm.tm_hour, out);
  *out++ = ':';
  out = TwoDigits(tm.tm_min, out);
  *out++ = ':';
  out = TwoDigits(tm.tm_sec, out);
  *out = '\0';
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
