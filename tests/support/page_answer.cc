// A listing answer from a session list; see page_answer.h.
#include "page_answer.h"

#include <iterator>

#include "methods/page.h"

// Turns one page of a session list into JSON and wraps it with the time text and the row count of
// the whole list.
Json::Value PageItems(const SessionList& list, int start, int limit) {
  const PageRange page = PageOf(list.size(), start, limit);
  // Typed as an array, so an empty page gives [] and not null.
  Json::Value items(Json::arrayValue);
  auto row = std::next(list.begin(), static_cast<std::ptrdiff_t>(page.begin));
  // row moves in step with index: begin 2 and end 5 give rows 2, 3 and 4.
  for (size_t index = page.begin; index < page.end; ++index, ++row) {
    Json::Value item(Json::objectValue);
    row->toJson(item);
    items.append(item);
  }
  return items;
}

Json::Value ListAnswer(const SessionList& list, int start, int limit) {
  Json::Value answer(Json::objectValue);
  answer["total"] = Json::Value(static_cast<Json::UInt64>(list.size()));
  answer["items"] = PageItems(list, start, limit);
  answer["systime"] = SystemTimeText();
  return answer;
}
