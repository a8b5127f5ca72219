// The page walk and the answer object shared by the listing methods.
#include "methods/page.h"

#include <cstdint>
#include <ctime>

Json::Value PageItems(const SessionList& list, int start, int limit) {
  const int64_t first = start;
  const int64_t count = limit > 0 ? static_cast<int64_t>(limit) : static_cast<int64_t>(list.size());
  // A negative start still counts the page from it: start -2, limit 5 gives rows 0 to 2.
  const int64_t end = first + count;
  Json::Value items(Json::arrayValue);
  int64_t index = 0;
  for (const Session& row : list) {
    if (index >= end) break;
    if (index >= first) {
      Json::Value item(Json::objectValue);
      row.toJson(item);
      items.append(item);
    }
    ++index;
  }
  return items;
}

std::string SystemTimeText() {
  const time_t now = time(nullptr);
  // ctime_r needs 26 bytes; ctime's shared buffer is not safe with requests on several threads.
  char text[32] = {0};
  if (ctime_r(&now, text) == nullptr) return std::string();
  return std::string(text);
}

Json::Value ListAnswer(const SessionList& list, int start, int limit) {
  Json::Value answer(Json::objectValue);
  answer["total"] = Json::Value(static_cast<Json::UInt64>(list.size()));
  answer["items"] = PageItems(list, start, limit);
  answer["systime"] = SystemTimeText();
  return answer;
}

PageRange PageOf(size_t total, int start, int limit) {
  const int64_t first = start;
  const int64_t count = limit > 0 ? static_cast<int64_t>(limit) : static_cast<int64_t>(total);
  const int64_t end = first + count;
  PageRange range = {0, 0};
  if (end <= 0 || first >= static_cast<int64_t>(total)) return range;
  range.begin = first > 0 ? static_cast<size_t>(first) : 0;
  range.end = end < static_cast<int64_t>(total) ? static_cast<size_t>(end) : total;
  return range;
}

Json::Value ListAnswer(const Listing& listing, int start, int limit) {
  Json::Value answer(Json::objectValue);
  answer["total"] = Json::Value(static_cast<Json::UInt64>(listing.size()));
  Json::Value items(Json::arrayValue);
  const PageRange page = PageOf(listing.size(), start, limit);
  Session row;
  for (size_t index = page.begin; index < page.end; ++index) {
    listing.Fill(index, &row);
    Json::Value item(Json::objectValue);
    row.toJson(item);
    items.append(item);
  }
  answer["items"] = items;
  answer["systime"] = SystemTimeText();
  return answer;
}
