// The counter file is one keyed line, "last=N", rewritten atomically with ORVEXFileSetLine. A counter
// that cannot be read or stored only costs uniqueness against ended sessions, never a login: the
// session file's own numbers still keep the new one apart from every current session.
#include "host/cgi/login_counter.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include "host/host_log.h"
#include "kalo/kalo_sys.h"

namespace kalocgi {

namespace {

constexpr char kCounterKey[] = "last=";

unsigned int StoredSeq(const std::string& counter_file) {
  char line[64];
  const int found = ORVEXFileGetLine(counter_file.c_str(), kCounterKey, line, sizeof(line), 2);
  if (found <= 0) return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = strtoull(line + sizeof(kCounterKey) - 1, &end, 10);
  if (errno != 0 || *end != '\0' || value > UINT_MAX) {
    KALO_HOST_LOG("Login counter %s format error", counter_file.c_str());
    return 0;
  }
  return static_cast<unsigned int>(value);
}

unsigned int LargestSessionSeq(const std::string& session_file) {
  KALO_CURCONN* records = nullptr;
  const int count = KALOCgiLoginUserCurrentLog(session_file.c_str(), &records);
  if (count < 0) KALO_HOST_LOG("Failed to get current log from session file.");
  unsigned int largest = 0;
  for (int i = 0; i < count; ++i) {
    if (records[i].pid > largest) largest = records[i].pid;
  }
  free(records);
  return largest;
}

}  // namespace

unsigned int NextLoginSeq(const std::string& session_file, const std::string& counter_file) {
  const unsigned int stored = StoredSeq(counter_file);
  const unsigned int in_file = LargestSessionSeq(session_file);
  unsigned int next = (stored > in_file ? stored : in_file) + 1;
  if (next == 0) next = 1;  // wrapped around after 4294967295 logins
  if (ORVEXFileSetLine(counter_file.c_str(), kCounterKey, std::to_string(next).c_str(), 0) < 0) {
    KALO_HOST_LOG("Fail to write file %s", counter_file.c_str());
  }
  return next;
}

}  // namespace kalocgi
