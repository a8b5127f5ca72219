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
