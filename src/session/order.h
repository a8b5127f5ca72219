// The order a listing request chooses for its rows: one text column, ascending or descending, compared
// as plain bytes so that the order never depends on the server's locale. Named Session::Compare where
// it is used.
#pragma once

#include <string>

#include "session/session.h"

class SessionOrder {
 public:
  enum Key { kTime = 0, kWho = 1, kFrom = 2, kDescr = 3, kType = 4 };

  SessionOrder(int key, bool ascending) : key_(key), ascending_(ascending) {}
  // From the request's "sort_by" and "sort_direction" texts.
  static SessionOrder FromRequest(const std::string& sort_by, const std::string& sort_direction);

  // True when a stands before b.
  bool operator()(const Session& a, const Session& b) const;
  // The text of row that this order compares.
  const std::string& text(const Session& row) const;

  int key() const { return key_; }
  bool ascending() const { return ascending_; }

 private:
  int key_;
  bool ascending_;
};

// Byte-wise ordering of texts: unsigned bytes over the shorter length, then the shorter first.
int CompareBytes(const std::string& a, const std::string& b);
