// One current connection of the server: a service connection from the connection log, a web session
// from the web login log, or a connection named by a client in a request. Its order is in
// session/order.h, the filters on it in session/filters.h, the upper-casing they rest on in
// session/upper_case.h.
#pragma once

#include <json/value.h>

#include <list>
#include <string>

#include "kalo/kalo_sys.h"

class SessionOrder;

class Session {
 public:
  // The order a listing request chooses (session/order.h).
  using Compare = SessionOrder;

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
  // Appends the JSON text of toJson's item, the bytes the host writes for it.
  void AppendJson(std::string* out) const;

  unsigned int pid = 0;
  std::string time;
  std::string who;
  std::string from;
  std::string descr;
  std::string type;
};

typedef std::list<Session> SessionList;
