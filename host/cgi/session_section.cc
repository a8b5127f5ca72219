// KaloCgiInit gives the section's key; the handle of KaloCgiBeginCriticalSection is released once.
#include "session_section.h"

#include "host_log.h"
#include "platform/kalo_sys.h"

namespace kalocgi {

namespace {
constexpr int kSectionTimeoutMs = 60000;
}  // namespace

SessionSection::SessionSection() {
  KALO_CGI_CONTEXT context;
  if (KaloCgiInit("", &context) < 0) {
    KALO_HOST_LOG("Fail at KaloCgiInit");
    return;
  }
  handle_ = KaloCgiBeginCriticalSection(context.critical_section_key, kSectionTimeoutMs);
  if (handle_ < 0) KALO_HOST_LOG("Fail at KaloCgiBeginCriticalSection");
}

SessionSection::~SessionSection() {
  if (handle_ >= 0) KaloCgiEndCriticalSection(handle_);
}

}  // namespace kalocgi
