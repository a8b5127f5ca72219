// The connection log ordered by process and folded, one row per server process (NFS: per process and
// client address; each row without a process its own), kept as indexes into the one block the library
// returned: a row's texts are read from the records where they lie, and only a folded description is
// ever put together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kalo/kalo_sys.h"
#include "session/session.h"
#include "session/text_bytes.h"

class ServiceRows {
 public:
  static constexpr uint32_t kLongJoin = 0xffffffffu;

  // Reads the log, orders it as SDKSessionCmp does, and folds it as SDKSessionListMerge does (their
  // list forms are the tests'). False, with no rows, when the log cannot be read; logs nothing (the
  // source's GetServiceRows does).
  bool Read();
  // The same on records the caller read (one block that one free releases, owned from here on), for
  // rows already folded by the library: each is a row of its own, as the fold would leave it.
  bool Take(KALO_CURCONN* records, int count);

  size_t size() const { return groups_.size(); }
  unsigned int pid(size_t row) const { return First(row).pid; }
  bool IsNfs(size_t row) const { return First(row).type == KALO_CONN_NFS; }
  TextRef time(size_t row) const { return Ref(records_[groups_[row].time_record].time); }
  // The user as Session::ShownWho shows it.
  TextRef who(size_t row) const;
  TextRef from(size_t row) const { return Ref(First(row).from); }
  TextRef type(size_t row) const;
  // True when the row's description is one record's: descr() then needs no scratch.
  bool HasOneDescr(size_t row) const { return groups_[row].joined == 0; }
  // The folded description; a joined one is written into *scratch, which the result then points into.
  TextRef descr(size_t row, std::string* scratch) const;
  // The length of a joined description (kLongJoin for one past that), and its first bytes, up to
  // room, written into out without putting the rest together; the count written is returned.
  size_t JoinedSize(size_t row) const { return groups_[row].joined; }
  size_t JoinedHead(size_t row, char* out, size_t room) const;

  // The row as a Session, as GetSDKSessions makes it.
  void Fill(size_t row, Session* session) const;

  // The search filter in two passes. MarkTexts reads every record's texts in the block's own order
  // (TextMatchState of each, no message), and RowMatches then tests a row as TextsMatchQuery on its
  // texts would, from those marks; only texts the marks cannot answer are read again, in the row's
  // order, so the messages are those the one-pass test logs.
  void MarkTexts(const char* query, bool query_ascii, std::vector<uint16_t>* marks) const;
  bool RowMatches(size_t row, const std::vector<uint16_t>& marks, const char* query, bool query_ascii,
                  std::string* scratch) const;

 private:
  struct Group {
    uint32_t begin;        // first index into order_
    uint32_t time_record;  // the record whose time the row shows
    uint32_t end;          // one past the last index into order_
    uint32_t joined;       // 0 for one description, else the joined one's length (at most kLongJoin)
  };

  static TextRef Ref(const char* text);
  const KALO_CURCONN& First(size_t row) const { return records_[order_[groups_[row].begin]]; }
  void SortAndFold(size_t count);
  void SortRun(uint32_t* first, uint32_t* last) const;
  void SortRunByHandles(uint32_t* first, uint32_t* last) const;
  void Fold(size_t begin, size_t limit);

  std::unique_ptr<KALO_CURCONN, void (*)(void*)> block_{nullptr, std::free};
  const KALO_CURCONN* records_ = nullptr;
  std::vector<uint32_t> order_;  // record indexes in process order
  std::vector<Group> groups_;
};
