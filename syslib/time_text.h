// Internal: the time texts of the logs, "YYYY/MM/DD HH:MM:SS" in local time, so byte order is time order.
#pragma once

#include <time.h>

#include "kalo/kalo_sys_admin.h"

namespace kalosys {

constexpr int kTimeTextSize = KALO_TIME_TEXT_SIZE;

// Writes t as local time into text. Returns 0, or -1 with the error set when t cannot be converted.
int FormatLocalTime(time_t t, char (&text)[kTimeTextSize]);

// True when text has the form "YYYY/MM/DD HH:MM:SS" (digits and separators in place; not a calendar check).
bool IsTimeText(const char* text);

}  // namespace kalosys
