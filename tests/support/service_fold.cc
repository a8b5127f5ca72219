// The service rows' order and fold on a session list, the rules ServiceRows follows on the log's
// block.
#include "service_fold.h"

#include <iterator>
#include <string>

#include "session/order.h"

namespace {

bool IsNfs(const Session& row) { return row.type == "NFS"; }

// One row per server process; the one NFS server process serves every client, so its rows are told
// apart by address and never folded with the process's other rows. A row without a process (pid 0)
// is nobody's group.
bool SameProcessRow(const Session& a, const Session& b) {
  if (a.pid != b.pid || a.pid == 0 || IsNfs(a) != IsNfs(b)) return false;
  return !IsNfs(a) || a.from == b.from;
}

}  // namespace

// A total order of the rows' texts, so the log's own order never decides which row leads a group.
bool SDKSessionCmp(const Session& a, const Session& b) {
  if (a.pid != b.pid) return a.pid < b.pid;
  if (IsNfs(a) != IsNfs(b)) return IsNfs(b);
  int order = IsNfs(a) ? CompareBytes(a.from, b.from) : 0;
  for (const std::string Session::*text :
       {&Session::descr, &Session::time, &Session::who, &Session::from, &Session::type}) {
    if (order != 0) break;
    order = CompareBytes(a.*text, b.*text);
  }
  return order < 0;
}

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
