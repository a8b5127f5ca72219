// Reads the web login log into session rows, orders them by user, address and login counter, and folds
// the logins of one user from one address into one row that ends with the latest counter.
#include "sources/web_sessions.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "base/log.h"
#include "session/list_sort.h"
#include "session/order.h"

bool HttpSessionCmp(const Session& a, const Session& b) {
  const int by_who = CompareBytes(a.who, b.who);
  if (by_who != 0) return by_who < 0;
  const int by_from = CompareBytes(a.from, b.from);
  if (by_from != 0) return by_from < 0;
  return a.pid < b.pid;
}

// The folded row keeps its own time, who, from and type; a different pid replaces its pid and adds the
// next row's description.
void HttpSessionListMerge(SessionList& list) {
  if (list.empty()) return;
  auto current = list.begin();
  auto next = std::next(current);
  while (next != list.end()) {
    if (current->from != next->from || current->who != next->who) {
      current = next;
      ++next;
      continue;
    }
    if (current->pid != next->pid) {
      current->pid = next->pid;
      current->descr += ", ";
      current->descr += next->descr;
    }
    next = list.erase(next);
  }
}

bool GetHttpSessions(KALO::APIRequest* request, SessionList& list) {
  const std::string path = request != nullptr ? request->GetSessionFilePath() : std::string();
  if (path.empty()) {
    // A fixed text, kept word for word.
    KALO_LOG("Failed to get session file.");
    return false;
  }
  KALO_CURCONN* records = nullptr;
  const int count = KALOCgiLoginUserCurrentLog(path.c_str(), &records);
  // One free releases the records and their texts, on every way out of here.
  const std::unique_ptr<KALO_CURCONN, void (*)(void*)> release(records, std::free);
  // An array missing behind a positive count is as unusable as a failed read.
  if (count < 0 || (count > 0 && records == nullptr)) {
    // A fixed text, kept word for word.
    KALO_LOG("Failed to get current log from session file.");
    return false;
  }
  SessionList rows;
  // Later records are taken first so that, among equal rows, they lead their group.
  for (int i = count - 1; i >= 0; --i) {
    rows.emplace_back();
    if (!rows.back().setValue(&records[i])) rows.pop_back();
  }
  SortSessionListBy(rows, HttpSessionCmp);
  HttpSessionListMerge(rows);
  list.splice(list.end(), rows);
  return true;
}
