// The filters on a session list; see list_filters.h.
#include "list_filters.h"

#include "session/filters.h"

namespace {

// Filters a session list in place: each public function first turns its text into the form the row
// test compares, and only then lets KeepRows erase the rows that fail, so a text that cannot be
// converted costs no row.
template <typename RowTest>
void KeepRows(SessionList& list, RowTest keep) {
  for (auto row = list.begin(); row != list.end();) {
    if (keep(*row)) {
      ++row;
    } else {
      // erase returns the row behind the removed one, so advancing here too would skip it.
      row = list.erase(row);
    }
  }
}

}  // namespace

bool SessionListWithQuery(const std::string& filter, SessionList& list) {
  if (filter.find('\0') != std::string::npos) {
    list.clear();
    return true;
  }
  char upper[kUpperBufferSize] = {0};
  if (!UpperCaseFilter(filter, upper)) return false;
  KeepRows(list, [&upper](const Session& row) { return SessionMatchesQuery(row, upper); });
  return true;
}

bool SessionListWithUserQuery(const std::string& name, SessionList& list) {
  std::string key;
  if (!UserKey(name, &key)) return false;
  KeepRows(list, [&key](const Session& row) { return SessionIsUsers(row, key); });
  return true;
}
