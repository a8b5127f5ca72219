// One current connection of the server: a service connection from the connection log, a web session
// from the web login log, or a connection named by a client in a request.
#pragma once

#include <json/value.h>

#include <list>
#include <string>

#include "kalo/kalo_sys.h"

class Session {
 public:
  // The order a listing request chooses: which text is compared, and in which direction.
  class Compare {
   public:
    enum Key { kTime = 0, kWho = 1, kFrom = 2, kDescr = 3, kType = 4 };

    Compare(int key, bool ascending) : key_(key), ascending_(ascending) {}
    // From the request's "sort_by" and "sort_direction" texts.
    static Compare FromRequest(const std::string& sort_by, const std::string& sort_direction);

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

  // Fills every field from a log record; false (nothing changed) for a null record.
  bool setValue(const KALO_CURCONN* record);
  // Fills the row from a client's request; false (nothing changed) when pid is 0 or a text is empty.
  bool setValue(unsigned int pid, const std::string& type, const std::string& who, const std::string& from);
  void set_strType(int code);
  // The name set_strType gives a type code.
  static const char* TypeName(int code);
  // The user a log record's who is shown as (a null who as the empty text): the system account under
  // the name administrators know it by.
  static const char* ShownWho(const char* who);

  bool is_equal(const Session& other) const;
  bool check_can_be_kicked() const;
  bool check_user_can_be_disabled() const;
  void toJson(Json::Value& item) const;

  // Filters; the argument is already upper-cased.
  bool withQuery(const char* query) const;
  // The user's key, from UserKey.
  bool withUserQuery(const std::string& user_key) const;

  unsigned int pid = 0;
  std::string time;
  std::string who;
  std::string from;
  std::string descr;
  std::string type;
};

typedef std::list<Session> SessionList;

// Byte-wise ordering of texts: unsigned bytes over the shorter length, then the shorter first.
int CompareBytes(const std::string& a, const std::string& b);

// Keep the rows that match the search text / the user name, in place. False, with the list unchanged,
// when the text cannot be upper-cased. A search text holding U+0000 keeps no row.
bool SessionListWithQuery(const std::string& filter, SessionList& list);
bool SessionListWithUserQuery(const std::string& name, SessionList& list);

// The rule by which a connection belongs to a user, for every listing and every action: its user
// name and the user's name are equal but for ASCII letter case. UserKey gives the name's key, its
// ASCII letters upper-cased; false (with a message, *key unchanged) when the system library cannot
// upper-case the name, which is then refused as no user's.
bool UserKey(const std::string& name, std::string* key);
// True when a connection of who belongs to the user whose key (from UserKey) is user_key.
bool IsUsersConnection(const std::string& who, const std::string& user_key);

// The same tests on texts held anywhere, for rows not made into Sessions. Room for the upper-cased
// form of a search text or name; a longer one is refused. A row's texts are upper-cased into room of
// their own size, so every row text can be searched.
constexpr int kUpperBufferSize = 4587;
// Upper-cases a filter text or name into upper (kUpperBufferSize bytes, zero-filled by the caller);
// false, with the message the list filters log, when the library cannot.
bool UpperCaseFilter(const std::string& text, char* upper);
// False, with the same message, for a search text the search filter refuses. A text holding U+0000
// is usable: it is found in no row.
bool SearchTextUsable(const std::string& filter);

// The upper-cased form of one row text, in a buffer that fits it.
class RowUpper {
 public:
  // Through the library; null (with the list filters' message when log) when it cannot.
  const char* Of(const char* text, bool log);
  // An ASCII text upper-cased as the library does it (a-z to A-Z, nothing else, in its root locale);
  // null for any other text.
  const char* Ascii(const char* text);

 private:
  char small_[kUpperBufferSize];
  std::string large_;
};

// Session::withQuery on the texts who, from, type, descr and time, in that order.
bool TextsMatchQuery(const char* const (&texts)[5], const char* query);
// One text of TextsMatchQuery, for a filter on many rows: an ASCII text is upper-cased here and never
// holds a query that is not ASCII; only other texts reach the library. query_ascii tells whether query
// is all ASCII.
bool TextMatchesQuery(const char* text, const char* query, bool query_ascii);
// TextMatchesQuery without its message, for a pass ahead of the rows: kTextMatches when the text
// holds the query, kTextUnread when the library could not upper-case it (the row's own test then
// asks again, and logs), and kTextAscii when it was read as an ASCII text.
constexpr unsigned kTextMatches = 1, kTextUnread = 2, kTextAscii = 4;
unsigned TextMatchState(const char* text, const char* query, bool query_ascii);
// IsUsersConnection on texts held anywhere, for rows not made into Sessions.
bool UserMatchesName(const char* who, const std::string& user_key);
