/*
 * Answers calls on the history of ended connections. The one method served checks its parameters
 * first, turns them into a query, and has the history reader hand each matching row to a callback
 * that appends it to a JSON array. A caller who is not an administrator has the query bound to the
 * session's own user name. A bad parameter ends the call before the history is read.
 */
#include "host/cgi/history_api.h"

#include <limits.h>

#include "host/cgi/accounts_api.h"
#include "host/cgi/cgi_errors.h"
#include "host/host_log.h"
#include "host/param_value.h"
#include "kalo/kalo_history.h"

namespace kalocgi {

namespace {

// The type code of a name of the listing's table, or -1.
int TypeCode(const std::string& name) {
  // Tries the codes 0 to 31. "UNKNOWN" is never matched, so asking for it gives -1 and the request
  // is refused.
  for (int code = 0; code < 32; ++code) {
    if (name != "UNKNOWN" && name == KALOConnTypeName(code)) return code;
  }
  return -1;
}

// An absent parameter succeeds and leaves *value alone, so the caller must set the default first.
// A value out of range is refused, not clamped: a limit of 0 fails.
bool ReadInt(const FormFields& params, const char* name, long long least, long long most, long long* value) {
  const auto param = params.find(name);
  if (param == params.end()) return true;
  const Json::Value parsed = kalohost::ParseParamValue(param->second);
  if (!parsed.isInt64() || parsed.asInt64() < least || parsed.asInt64() > most) return false;
  *value = parsed.asInt64();
  return true;
}

// Follows the same rule for absence as ReadInt; a value that parses to anything but a string is
// refused.
bool ReadText(const FormFields& params, const char* name, std::string* text) {
  const auto param = params.find(name);
  if (param == params.end()) return true;
  const Json::Value parsed = kalohost::ParseParamValue(param->second);
  if (!parsed.isString()) return false;
  *text = parsed.asString();
  return true;
}

// Called back by KALOHistoryList; arg must be the Json array that List passes along with it.
void AddRow(const KALO_HISTORY_ROW* row, void* arg) {
  Json::Value item(Json::objectValue);
  item["who"] = row->who;
  item["from"] = row->from;
  item["type"] = KALOConnTypeName(row->type);
  item["descr"] = row->descr;
  item["pid"] = static_cast<Json::UInt>(row->pid);
  item["start"] = static_cast<Json::Int64>(row->start);
  item["end"] = static_cast<Json::Int64>(row->end);
  const char* how = KALOHistoryHowName(row->how);
  item["how"] = how != nullptr ? how : "gone";
  item["by"] = row->by;
  static_cast<Json::Value*>(arg)->append(item);
}

void List(const FormFields& params, const Caller& caller, HostAnswer* answer) {
  // The widest possible since and until stand for no time bound.
  long long start = 0, limit = 50, since = LLONG_MIN, until = LLONG_MAX;
  std::string filter, type;
  if (!ReadInt(params, "start", 0, INT_MAX, &start) ||
      !ReadInt(params, "limit", 1, kMaxHistoryLimit, &limit) ||
      !ReadInt(params, "since", LLONG_MIN, LLONG_MAX, &since) ||
      !ReadInt(params, "until", LLONG_MIN, LLONG_MAX, &until) || !ReadText(params, "filter", &filter) ||
      !ReadText(params, "type", &type)) {
    return AnswerError(answer, kErrorBadParameter);
  }
  KALO_HISTORY_QUERY query;
  KALOHistoryQueryInit(&query);
  // Both casts keep the value, since ReadInt held start to INT_MAX and limit to kMaxHistoryLimit.
  query.start = static_cast<int>(start);
  query.limit = static_cast<int>(limit);
  query.since = since;
  query.until = until;
  if (!type.empty()) {
    query.type = TypeCode(type);
    if (query.type < 0) return AnswerError(answer, kErrorBadParameter);
  }
  // A user's own rows: the session's name, never a parameter.
  if (!caller.is_admin) query.user = caller.session.user.c_str();
  Json::Value items(Json::arrayValue);
  long long total = 0;
  // As in the connections' search, a text holding U+0000 is found in no row.
  if (filter.find('\0') == std::string::npos) {
    // c_str() would end at an embedded NUL and search for the shorter text, hence the test above;
    // a filter with one gets a successful answer with no items and total 0.
    query.filter = filter.c_str();
    if (KALOHistoryList(&query, AddRow, &items, &total) < 0) {
      KALO_HOST_LOG("Fail to read the history (error 0x%x)", static_cast<unsigned>(ORVEXErrGet()));
      return AnswerError(answer, kErrorFailed);
    }
  }
  Json::Value data(Json::objectValue);
  data["items"] = items;
  data["total"] = static_cast<Json::Int64>(total);
  answer->response.SetSuccess(data);
}

}  // namespace

void ServeHistory(const std::string& method, const FormFields& params, const Caller& caller,
                  HostAnswer* answer) {
  if (method == "list") return List(params, caller, answer);
  AnswerError(answer, kErrorNoSuchMethod);
}

}  // namespace kalocgi
