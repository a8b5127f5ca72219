// The rows of the listing methods ("list", "list_by_user", "download"): the folded service rows where
// the log's block holds them and the web sessions, narrowed by a filter and put in the request's
// order. Rows become Session rows only where a method shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kalo/kalo_webapi.h"
#include "session/session.h"
#include "sources/service_rows.h"

class Listing {
 public:
  // Both sources, the service connections first, each logging its own failure; true only when both
  // were read (what one of them gave is kept either way).
  bool Gather(KALO::APIRequest* request);

  // The search and the user filter (session/filters.h) on these rows: false, with every row kept, when
  // the text cannot be upper-cased.
  bool KeepMatching(const std::string& filter);
  bool KeepUser(const std::string& name);
  void Clear() { rows_.clear(); }

  // Orders the rows as the list sort with compare orders them (stable), so far that the first count
  // rows of that order are in place; the rows after them are left in no particular order.
  void Order(const Session::Compare& compare, size_t count);

  size_t size() const { return rows_.size(); }
  // The text of the row at index that key (Session::Compare's keys) names; a joined description
  // may be written into *scratch.
  TextRef Text(size_t index, int key, std::string* scratch) const {
    return TextOf(rows_[index], key, scratch);
  }
  // The row at index as a Session.
  void Fill(size_t index, Session* row) const;

 private:
  TextRef TextOf(uint32_t id, int key, std::string* scratch) const;

  ServiceRows service_;
  std::vector<Session> web_;
  // Row ids: below service_.size() a service row, else web_[id - service_.size()].
  std::vector<uint32_t> rows_;
};
