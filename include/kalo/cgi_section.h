// The CGI critical section around the session file, held for the life of the object when taken. Every
// program that reads for a change or changes the session file or its access-time folder takes it: the
// module's web session store, the host's session store and the tools.
#pragma once

#include <string.h>

#include "kalo/kalo_sys.h"

namespace kalo {

// The longest wait for the section; the library may cap it lower (KALO_LOCK_TIMEOUT_MS).
constexpr int kCgiSectionWaitMs = 60000;

class CgiSection {
 public:
  CgiSection() {
    KALO_CGI_CONTEXT context;
    memset(&context, 0, sizeof context);
    if (KaloCgiInit("", &context) < 0) return;
    handle_ = KaloCgiBeginCriticalSection(context.critical_section_key, kCgiSectionWaitMs);
  }
  ~CgiSection() {
    if (held()) KaloCgiEndCriticalSection(handle_);
  }
  CgiSection(const CgiSection&) = delete;
  CgiSection& operator=(const CgiSection&) = delete;

  bool held() const { return handle_ >= 0; }

 private:
  int handle_ = -1;
};

}  // namespace kalo
