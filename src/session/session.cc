// The Session record: filling it from a log record or from a client's request, the names of the
// connection types, equality, the two rules a client reads off a row, and the JSON item of a row.
#include "session/session.h"

#include <cstring>

#include "kalo/conn_types.h"
#include "kalo/connlog_rows.h"
#include "kalo/json_text.h"

namespace {

// Log records come from outside the module; a missing text reads as empty rather than crashing.
std::string TextOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

const char* Session::ShownWho(const char* who) { return kalo_rows::ShownWho(who); }

bool Session::setValue(const KALO_CURCONN* record) {
  if (record == nullptr) return false;
  pid = record->pid;
  time = TextOf(record->time);
  who = ShownWho(record->who);
  from = TextOf(record->from);
  descr = TextOf(record->descr);
  set_strType(record->type);
  return true;
}

bool Session::setValue(unsigned int new_pid, const std::string& new_type, const std::string& new_who,
                       const std::string& new_from) {
  if (new_pid == 0 || new_type.empty() || new_who.empty() || new_from.empty()) return false;
  pid = new_pid;
  type = new_type;
  who = new_who;
  from = new_from;
  time.clear();
  descr.clear();
  return true;
}

const char* Session::TypeName(int code) { return kalo::ShownConnTypeName(code); }

void Session::set_strType(int code) { type = TypeName(code); }

bool Session::is_equal(const Session& other) const {
  return pid == other.pid && who == other.who && from == other.from && type == other.type;
}

// NFS has no server process per client that could be ended.
bool Session::check_can_be_kicked() const { return type != "NFS"; }

// Domain accounts (DOMAIN\user, user@domain) are not in the local user database.
bool Session::check_user_can_be_disabled() const {
  return type != "NFS" && who.find('\\') == std::string::npos && who.find('@') == std::string::npos;
}

// The names as static strings: a page's items then copy no member name.
void Session::toJson(Json::Value& item) const {
  item[Json::StaticString("time")] = time;
  item[Json::StaticString("who")] = who;
  item[Json::StaticString("from")] = from;
  item[Json::StaticString("type")] = type;
  item[Json::StaticString("descr")] = descr;
  item[Json::StaticString("pid")] = Json::Value(static_cast<Json::UInt>(pid));
  item[Json::StaticString("user_can_be_disabled")] = check_user_can_be_disabled();
  item[Json::StaticString("can_be_kicked")] = check_can_be_kicked();
}

// The members in toJson's tree order, which is the order of their names.
void Session::AppendJson(std::string* out) const {
  out->append(check_can_be_kicked() ? "{\"can_be_kicked\":true,\"descr\":"
                                    : "{\"can_be_kicked\":false,\"descr\":");
  kalo::AppendJsonString(descr, out);
  out->append(",\"from\":");
  kalo::AppendJsonString(from, out);
  out->append(",\"pid\":");
  out->append(std::to_string(pid));
  out->append(",\"time\":");
  kalo::AppendJsonString(time, out);
  out->append(",\"type\":");
  kalo::AppendJsonString(type, out);
  out->append(check_user_can_be_disabled() ? ",\"user_can_be_disabled\":true,\"who\":"
                                           : ",\"user_can_be_disabled\":false,\"who\":");
  kalo::AppendJsonString(who, out);
  out->push_back('}');
}
