// The small pieces every feeder shares.
#include "feed.h"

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
  struct tm local;
  char text[32];
  if (localtime_r(&t, &local) == nullptr || local.tm_year + 1900 < 0 || local.tm_year + 1900 > 9999 ||
      strftime(text, sizeof(text), "%Y/%m/%d %H:%M:%S", &local) != 19) {
    return std::string();
  }
  return text;
}

}  // namespace kalosync
