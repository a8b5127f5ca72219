// Internal: how the library records a failure. Every failing call sets one specific code through these,
// and ErrnoCode is the one place where an errno value becomes a library code.
#pragma once

#include <new>

#include "kalo/kalo_sys_admin.h"

namespace kalosys {

// The library code for an errno value.
int ErrnoCode(int err);

// Records code as the thread's last error and returns -1, so a failing path can end in one statement.
int Fail(int code, const char* file, int line);

// Runs body, a C call's work, so that no exception reaches a C caller: running out of memory inside the
// standard library becomes ORVEX_ERR_NOMEM.
template <typename Body>
int NoThrow(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(ORVEX_ERR_NOMEM, __FILE_NAME__, __LINE__);
  }
}

}  // namespace kalosys

#define KALO_FAIL(code) ::kalosys::Fail((code), __FILE_NAME__, __LINE__)
#define KALO_FAIL_ERRNO(err) ::kalosys::Fail(::kalosys::ErrnoCode(err), __FILE_NAME__, __LINE__)
