// The small pieces every feeder shares.
#include "feed.h"

#include "kalo/kalo_sys_admin.h"

namespace kalosync {

FeedResult Absent() {
  FeedResult result;
  result.status = FeedStatus::kAbsent;
  return result;
}

FeedResult Malformed(const std::string& error) {
  FeedResult result;
  result.status = FeedStatus::kMalformed;
  result.error = error;
  return result;
}

std::string LocalTimeText(time_t t) {
  char text[KALO_TIME_TEXT_SIZE];
  // KALOTimeText reports success as 0; on any other result the buffer, which starts uninitialized,
  // is not read and the empty text is returned.
  return KALOTimeText(t, text, sizeof text) == 0 ? text : std::string();
}

}  // namespace kalosync
