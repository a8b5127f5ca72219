// The system log of a fuzzer process: each message is formatted, so that a bad format argument still
// shows under the sanitizers, and then dropped, so that millions of inputs do not flood the machine's
// log. The _chk names are what glibc's fortified builds call instead.
#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

namespace {

void Drop(const char* format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof text, format, args);
}

}  // namespace

extern "C" {

void vsyslog(int, const char* format, va_list args) { Drop(format, args); }

void syslog(int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Drop(format, args);
  va_end(args);
}

void __vsyslog_chk(int, int, const char* format, va_list args) { Drop(format, args); }

void __syslog_chk(int, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Drop(format, args);
  va_end(args);
}

}  // extern "C"
