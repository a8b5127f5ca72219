// Reads the web login log into session rows, orders them by user, address and login counter, and folds
// the logins of one user from one address into one row that ends with the latest counter. A long-lived
// host process keeps the folded rows of the last file read, shared read-only with the calls, while the
// file is unchanged: it is only ever
// replaced whole or rewritten, which changes its inode, size, mtime or ctime. Rows are kept only from a
// file whose mtime is some seconds old, so a change within the same timestamp tick cannot pass unseen.
#include "sources/web_sessions.h"

#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

namespace {

constexpr time_t kSettledSeconds = 2;
constexpr size_t kMaxKeptRows = 10000;

struct KeptSessions {
  bool valid = false;
  std::string path;
  struct stat file = {};
  std::shared_ptr<const std::vector<Session>> rows;
};

std::mutex kept_mutex;
KeptSessions kept;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The session file's state, without following a link (the reader refuses links); false when there is no
// plain file to keep rows of.
bool FileState(const std::string& path, struct stat* st) {
  return lstat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

std::shared_ptr<const std::vector<Session>> KeptRows(const std::string& path, const struct stat& file) {
  const std::lock_guard<std::mutex> lock(kept_mutex);
  if (!kept.valid || kept.path != path || !SameFile(kept.file, file)) return nullptr;
  return kept.rows;
}

void Keep(const std::string& path, const struct stat& file,
          const std::shared_ptr<const std::vector<Session>>& rows) {
  const std::lock_guard<std::mutex> lock(kept_mutex);
  kept.valid = false;
  kept.rows.reset();
  if (rows->size() > kMaxKeptRows) return;
  kept.path = path;
  kept.file = file;
  kept.rows = rows;
  kept.valid = true;
}

}  // namespace

bool GetHttpSessionRows(KALO::APIRequest* request, std::shared_ptr<const std::vector<Session>>* rows) {
  const std::string path = request != nullptr ? request->GetSessionFilePath() : std::string();
  if (path.empty()) {
    // A fixed text, kept word for word.
    KALO_LOG("Failed to get session file.");
    return false;
  }
  const time_t now = time(nullptr);
  struct stat before = {};
  const bool stated = FileState(path, &before);
  if (stated) {
    std::shared_ptr<const std::vector<Session>> same = KeptRows(path, before);
    if (same != nullptr) {
      *rows = std::move(same);
      return true;
    }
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
  SessionList list;
  // Later records are taken first so that, among equal rows, they lead their group.
  for (int i = count - 1; i >= 0; --i) {
    list.emplace_back();
    if (!list.back().setValue(&records[i])) list.pop_back();
  }
  SortSessionListBy(list, HttpSessionCmp);
  HttpSessionListMerge(list);
  auto read = std::make_shared<std::vector<Session>>();
  read->reserve(list.size());
  for (Session& row : list) read->push_back(std::move(row));
  std::shared_ptr<const std::vector<Session>> shared = std::move(read);
  // Kept only when the file stayed the same over the read and has not changed for a while.
  struct stat after = {};
  if (stated && before.st_mtim.tv_sec + kSettledSeconds <= now && FileState(path, &after) &&
      SameFile(before, after)) {
    Keep(path, before, shared);
  }
  *rows = std::move(shared);
  return true;
}

bool GetHttpSessions(KALO::APIRequest* request, SessionList& list) {
  std::shared_ptr<const std::vector<Session>> rows;
  if (!GetHttpSessionRows(request, &rows)) return false;
  list.insert(list.end(), rows->begin(), rows->end());
  return true;
}
