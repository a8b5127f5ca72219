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

// rows.sort(SDKSessionCmp), with each row's pid, NFS mark and the prefix of the text that orders it
// among rows of its process (the address of an NFS row, else the description) beside its handle. Most
// pairs are told apart by these alone, without reaching the rows, which matters most for the NFS
// server's rows: one pid, spread over the whole log. Where they cannot tell, SDKSessionCmp decides.
void SortByProcess(SessionList& rows) {
  struct Item {
    unsigned int pid;
    bool nfs;
    TextPrefix tie;
    SessionList::iterator row;
  };
  std::vector<Item> items;
  items.reserve(rows.size());
  for (auto row = rows.begin(); row != rows.end(); ++row) {
    const bool nfs = row->type == "NFS";
    items.push_back({row->pid, nfs, TextPrefix::Of(nfs ? row->from : row->descr), row});
  }
  SortLikeList(items, [](const Item& a, const Item& b) {
    if (a.pid != b.pid) return a.pid < b.pid;
    // Two NFS rows are ordered by address first and two others by description, the texts the ties
    // hold; an NFS row and another one sharing a pid are left to SDKSessionCmp.
    int order;
    if (a.nfs == b.nfs && TextPrefix::Decides(a.tie, b.tie, &order) && order != 0) return order < 0;
    return SDKSessionCmp(*a.row, *b.row);
  });
  RelinkInOrder(rows, items);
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
  // Newest records come last in the log; taking them first lets them lead their group. Each row is
  // filled in place rather than copied in.
  for (int i = count - 1; i >= 0; --i) {
    rows.emplace_back();
    if (!rows.back().setValue(&records[i])) rows.pop_back();
  }
  SortByProcess(rows);
  SDKSessionListMerge(rows);
  list.splice(list.end(), rows);
  return true;
}
