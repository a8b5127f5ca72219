// Reads the connection log into session rows, orders them by process and folds the records of one
// server process (one per share or resource it serves) into one row listing what it serves.
#include "sources/service_sessions.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "module/log.h"
#include "session/list_sort.h"

namespace {

bool BothNfs(const Session& a, const Session& b) { return a.type == "NFS" && b.type == "NFS"; }

// One NFS server process serves every client, so its rows are told apart by address.
bool SameProcessRow(const Session& a, const Session& b) {
  return a.pid == b.pid && !(BothNfs(a, b) && a.from != b.from);
}

}  // namespace

bool SDKSessionCmp(const Session& a, const Session& b) {
  if (a.pid != b.pid) return a.pid < b.pid;
  if (BothNfs(a, b)) {
    const int by_from = CompareBytes(a.from, b.from);
    if (by_from != 0) return by_from < 0;
  }
  return CompareBytes(a.descr, b.descr) < 0;
}

namespace {

// The rows of the log's records, from the last record to the first, in the order that a stable sort
// with SDKSessionCmp gives them (the list's own merge sort, see session/list_sort.h). The records are
// sorted before any row exists, each with its pid, NFS mark and the prefix of the text that orders it
// among the rows of its process (the address of an NFS row, else the description), and the rows are
// then made in that order: no row is moved, and neighbours in the list are neighbours in memory for
// the fold. Where these cannot tell two records apart, SDKSessionCmp decides on their rows.
void AppendSortedRows(const KALO_CURCONN* records, int count, SessionList& rows) {
  struct Item {
    unsigned int pid;
    bool nfs;
    TextPrefix tie;
    const KALO_CURCONN* record;
  };
  // The type name is the row's, so "NFS" is told as Session::set_strType tells it.
  int last_code = 0;
  bool last_nfs = false;
  bool known = false;
  auto is_nfs = [&](int code) {
    if (!known || code != last_code) {
      Session probe;
      probe.set_strType(code);
      last_code = code;
      last_nfs = probe.type == "NFS";
      known = true;
    }
    return last_nfs;
  };
  std::vector<Item> items;
  items.reserve(static_cast<size_t>(count));
  for (int i = count - 1; i >= 0; --i) {
    const KALO_CURCONN& record = records[i];
    const bool nfs = is_nfs(record.type);
    items.push_back({record.pid, nfs, TextPrefix::Of(nfs ? record.from : record.descr), &record});
  }
  SortLikeList(items, [](const Item& a, const Item& b) {
    if (a.pid != b.pid) return a.pid < b.pid;
    // Two NFS rows are ordered by address first and two others by description, the texts the ties
    // hold; an NFS row and another one sharing a pid are left to SDKSessionCmp.
    int order;
    if (a.nfs == b.nfs && TextPrefix::Decides(a.tie, b.tie, &order) && order != 0) return order < 0;
    Session row_a;
    Session row_b;
    row_a.setValue(a.record);
    row_b.setValue(b.record);
    return SDKSessionCmp(row_a, row_b);
  });
  for (const Item& item : items) {
    rows.emplace_back();
    if (!rows.back().setValue(item.record)) rows.pop_back();
  }
}

}  // namespace

// The folded row keeps the group's first pid, who, from and type; its descr lists the group's
// descriptions once per change, and its time is the latest of the rows whose description was added.
void SDKSessionListMerge(SessionList& list) {
  if (list.empty()) return;
  std::string previous_descr;
  std::string last_descr;
  bool first_of_group = true;
  auto current = list.begin();
  auto next = std::next(current);
  while (next != list.end()) {
    if (!SameProcessRow(*current, *next)) {
      current = next;
      ++next;
      first_of_group = true;
      continue;
    }
    // The next row is removed below, so its texts are taken over rather than copied.
    if (first_of_group) {
      previous_descr = current->descr;
    } else {
      previous_descr.swap(last_descr);
    }
    if (previous_descr != next->descr) {
      current->descr += ", ";
      current->descr += next->descr;
      if (CompareBytes(current->time, next->time) < 0) current->time.swap(next->time);
    }
    last_descr.swap(next->descr);
    next = list.erase(next);
    first_of_group = false;
  }
}

bool GetSDKSessions(SessionList& list) {
  KALO_CURCONN* records = nullptr;
  const int count = KALOCurConnGet(&records);
  // One free releases the records and their texts, on every way out of here.
  const std::unique_ptr<KALO_CURCONN, void (*)(void*)> release(records, std::free);
  // An array missing behind a positive count is as unusable as a failed read.
  if (count < 0 || (count > 0 && records == nullptr)) {
    KALO_LOG("Failed to get current log.");
    return false;
  }
  SessionList rows;
  // Newest records come last in the log; taking them first lets them lead their group.
  AppendSortedRows(records, count, rows);
  SDKSessionListMerge(rows);
  list.splice(list.end(), rows);
  return true;
}
