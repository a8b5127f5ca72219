// The page walk and the answer object shared by the listing methods.
#include "methods/page.h"

#include <cstdint>
#include <ctime>
#include <utility>

#include "kalo/json_text.h"

namespace {

// Filled in place in the array, so that no item is copied.
void AppendItem(const Session& row, Json::Value* items) {
  row.toJson(items->append(Json::Value(Json::objectValue)));
}

Json::Value Answer(size_t total, Json::Value items) {
  Json::Value answer(Json::objectValue);
  answer["total"] = Json::Value(static_cast<Json::UInt64>(total));
  answer["items"] = std::move(items);
  answer["systime"] = SystemTimeText();
  return answer;
}

}  // namespace

PageRange PageOf(size_t total, int start, int limit) {
  const int64_t first = start;
  const int64_t count = limit > 0 ? static_cast<int64_t>(limit) : static_cast<int64_t>(total);
  // A negative start still counts the page from it: start -2, limit 5 gives rows 0 to 2.
  const int64_t end = first + count;
  PageRange range = {0, 0};
  if (end <= 0 || first >= static_cast<int64_t>(total)) return range;
  range.begin = first > 0 ? static_cast<size_t>(first) : 0;
  range.end = end < static_cast<int64_t>(total) ? static_cast<size_t>(end) : total;
  return range;
}

std::string SystemTimeText() {
  const time_t now = time(nullptr);
  // ctime_r needs 26 bytes; ctime's shared buffer is not safe with requests on several threads.
  char text[32] = {0};
  if (ctime_r(&now, text) == nullptr) return std::string();
  return std::string(text);
}

Json::Value ListAnswer(const Listing& listing, int start, int limit) {
  const PageRange page = PageOf(listing.size(), start, limit);
  Json::Value items(Json::arrayValue);
  Session row;
  for (size_t index = page.begin; index < page.end; ++index) {
    listing.Fill(index, &row);
    AppendItem(row, &items);
  }
  return Answer(listing.size(), std::move(items));
}

// The members in the tree's order: items, systime, total.
std::string ListAnswerText(const Listing& listing, int start, int limit) {
  const PageRange page = PageOf(listing.size(), start, limit);
  std::string text;
  text.reserve(64 + (page.end - page.begin) * 192);
  text.append("{\"items\":[");
  Session row;
  for (size_t index = page.begin; index < page.end; ++index) {
    if (index > page.begin) text.push_back(',');
    listing.Fill(index, &row);
    row.AppendJson(&text);
  }
  text.append("],\"systime\":");
  kalo::AppendJsonString(SystemTimeText(), &text);
  text.append(",\"total\":");
  text.append(std::to_string(listing.size()));
  text.push_back('}');
  return text;
}
