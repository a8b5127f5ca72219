// Thread-local last error of the library. Uses no system call; errno values reach the library's codes
// only through ErrnoCode, so every file reports a failing system call the same way. The source position
// is kept for debugging only: nothing is logged here, since callers decide what goes to the system log.
#include "err.h"

#include <errno.h>
#include <string.h>

namespace {

struct LastError {
  int code = ORVEX_ERR_NONE;
  char file[64] = "";
  int line = 0;
};

thread_local LastError last_error;

}  // namespace

namespace kalosys {

int ErrnoCode(int err) {
  switch (err) {
    case ENOMEM:
      return ORVEX_ERR_NOMEM;
    case EINVAL:
    case ENAMETOOLONG:
    case ERANGE:
    case EILSEQ:
      return ORVEX_ERR_INVALID;
    case ETIMEDOUT:
      return ORVEX_ERR_TIMEOUT;
    default:
      return ORVEX_ERR_IO;
  }
}

int Fail(int code, const char* file, int line) {
  ORVEXErrSetEx(code, file, line);
  return -1;
}

}  // namespace kalosys

extern "C" int ORVEXErrGet(void) { return last_error.code; }

extern "C" void ORVEXErrSetEx(int code, const char* file, int line) {
  last_error.code = code;
  last_error.line = line;
  last_error.file[0] = '\0';
  if (file != nullptr) {
    strncat(last_error.file, file, sizeof(last_error.file) - 1);
  }
}
