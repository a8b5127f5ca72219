// The rows of the listing methods ("list", "list_by_user", "download"): the folded service rows where
// the log's block holds them and the web sessions, narrowed by a filter and put in the request's
// order. Rows become Session rows only where a method shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kalo/kalo_sys.h"
#include "kalo/kalo_webapi.h"
#include "session/order.h"
#include "session/session.h"
#include "sources/service_rows.h"

class Listing {
 public:
  // Both sources, the service connections first, each logging its own failure; true only when both
  // were read (what one of them gave is kept either way). Where the library keeps the log folded, the
  // service rows stay in the log, read a page at a time in the order asked for (the count at once);
  // an older log is read whole and folded here.
  bool Gather(KALO::APIRequest* request);

  // Reads the rows [start, start + limit) of the order compare (a limit of 0 or less: every row from
  // start on), so that Order then has nothing to do for them; false (logged) when the log cannot be
  // read. Only a page of the folded log needs it: the rows read whole are ordered by Order.
  bool ReadPage(const Session::Compare& compare, int start, int limit);

  // The search and the user filter (session/filters.h) on these rows: false, with every row kept, when
  // the text cannot be upper-cased.
  bool KeepMatching(const std::string& filter);
  // KeepMatching and ReadPage in one. On the folded log the rows that can match stream past in the
  // order of compare, each tested and counted, and only the page's are kept, so that the call holds a
  // page however many rows match; false (logged) when the log cannot be read or the text cannot be
  // upper-cased, as those two.
  bool ReadMatchingPage(const std::string& filter, const Session::Compare& compare, int start, int limit);
  bool KeepUser(const std::string& name);
  void Clear() {
    fold_.reset();
    fold_total_ = 0;
    rows_.clear();
    kept_page_ = false;
    page_.clear();
  }

  // Orders the rows as the list sort with compare orders them (stable), so far that the first count
  // rows of that order are in place; the rows after them are left in no particular order. On the
  // folded log the service rows are read in that order as they are asked for.
  void Order(const Session::Compare& compare, size_t count);

  size_t size() const {
    if (kept_page_) return page_total_;
    return fold_ != nullptr ? fold_total_ + rows_.size() : rows_.size();
  }
  // The text of the row at index that key (Session::Compare's keys) names; a joined description
  // may be written into *scratch.
  TextRef Text(size_t index, int key, std::string* scratch) const;
  // The row at index as a Session.
  void Fill(size_t index, Session* row) const;

 private:
  struct CloseFold {
    void operator()(KALO_CURCONN_FOLD* fold) const { KALOCurConnFoldClose(fold); }
  };
  // A row of the page read from the folded log: a record of window_block_, or a web row id.
  struct WindowRow {
    bool web;
    uint32_t index;
  };

  TextRef TextOf(uint32_t id, int key, std::string* scratch) const;
  // rows_ as every row, service rows then web rows, in the order read.
  void NumberAllRows();
  // Reads the whole log instead of its folded rows, for a filter that must see every row.
  bool LeaveFold();
  // Leaves the folded log for the rows of it read (count of records, or a failure when negative),
  // each a row of its own; false (logged) when they could not be read.
  bool TakeFoldRows(KALO_CURCONN* records, int count);
  // Reads the page rows [begin, end) of the folded log merged with the (ordered) web rows.
  bool ReadWindow(size_t begin, size_t end) const;
  // The window's rows, from the service rows read and the web rows (ReadWindow).
  void Merge(const KALO_CURCONN* block, size_t service, size_t first, size_t begin, size_t end,
             bool onward) const;
  // The page row at index, read as needed; null when the log could not be read.
  const WindowRow* WindowAt(size_t index) const;
  // Whether the web row id matches the upper-cased query.
  bool WebRowMatches(uint32_t id, const char* query, bool query_ascii, std::string* scratch) const;
  // Whether the web row id comes before the folded row record in the order of key and direction (a tie
  // puts the service row first).
  bool WebRowBefore(uint32_t id, const KALO_CURCONN& record, int key, bool ascending) const;
  // From web on, the first of the (ordered) web rows that does not come before record.
  size_t WebRowsUntil(const KALO_CURCONN& record, const Session::Compare& compare, size_t web) const;
  // Steps each through the folded rows that can match query (KALOCurConnFoldMatchStart's key and most);
  // false (logged) when they cannot be read.
  bool ReadCandidates(const char* query, int key, bool ascending, long long most,
                      const std::function<void(const KALO_CURCONN&)>& each);
  // ReadMatchingPage's stream, on the folded log, the matching web rows ordered in rows_.
  bool StreamMatching(const char* query, bool query_ascii, const Session::Compare& compare, int start,
                      int limit);

  std::unique_ptr<KALO_CURCONN_FOLD, CloseFold> fold_;
  size_t fold_total_ = 0;
  int fold_key_ = Session::Compare::kTime;
  bool fold_ascending_ = false;
  size_t fold_end_ = 0;
  mutable std::unique_ptr<KALO_CURCONN, void (*)(void*)> window_block_{nullptr, std::free};
  mutable std::vector<WindowRow> window_;
  mutable size_t window_begin_ = 0;
  mutable bool window_read_ = false;
  // Where the last window's merge stopped: its index, and the service and web rows it had taken.
  mutable size_t onward_at_ = 0;
  mutable size_t onward_service_ = 0;
  mutable size_t onward_web_ = 0;

  // Rows [page_begin_, page_begin_ + page_.size()) of page_total_ that ReadMatchingPage kept.
  bool kept_page_ = false;
  size_t page_total_ = 0;
  size_t page_begin_ = 0;
  std::vector<Session> page_;

  // The web rows, shared read-only with the source that keeps them (never null).
  const std::vector<Session>& web() const { return *web_; }

  ServiceRows service_;
  std::shared_ptr<const std::vector<Session>> web_ = std::make_shared<const std::vector<Session>>();
  // Row ids: below service_.size() a service row, else web()[id - service_.size()].
  std::vector<uint32_t> rows_;
};
