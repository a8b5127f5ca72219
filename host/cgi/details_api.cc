// The handler only reads its parameters and picks the row; what is known of a row is the reader's
// (conn_details.h), which kaloctl shares, so the page and the command line tell the same.
#include "host/cgi/details_api.h"

#include <time.h>

#include "host/cgi/accounts_api.h"
#include "host/cgi/cgi_errors.h"
#include "host/host_log.h"
#include "host/param_value.h"
#include "kalo/call_rules.h"

namespace kalocgi {

namespace {

constexpr int kErrorNotAdmin = 105;
constexpr size_t kMaxKeyText = 4096;

// The list's names of the type codes.
const struct {
  const char* name;
  int code;
} kTypes[] = {
    {"CIFS", KALO_CONN_CIFS},     {"AFP", KALO_CONN_AFP},         {"FTP", KALO_CONN_FTP},
    {"TELNET", KALO_CONN_TELNET}, {"HTTP/HTTPS", KALO_CONN_HTTP}, {"SSH", KALO_CONN_SSH},
    {"LOGIN", KALO_CONN_LOGIN},   {"NFS", KALO_CONN_NFS},         {"SFTP", KALO_CONN_SFTP},
};

bool ReadText(const Json::Value& row, const char* name, bool required, std::string* out) {
  if (!row.isMember(name)) return !required;
  const Json::Value& value = row[name];
  if (!value.isString() || value.asString().size() > kMaxKeyText) return false;
  *out = value.asString();
  return !required || !out->empty();
}

bool ReadKeyOf(const Json::Value& row, kalo::ConnKey* key) {
  if (!row.isObject() || !row["type"].isString()) return false;
  key->type = 0;
  for (const auto& type : kTypes) {
    if (row["type"].asString() == type.name) key->type = type.code;
  }
  if (key->type == 0) return false;
  const bool web = key->type == KALO_CONN_HTTP;
  if (!ReadText(row, "who", web, &key->who) || !ReadText(row, "from", web, &key->from)) return false;
  // A web row is its user and client; its pid, the login counter, picks nothing.
  if (web) return true;
  const Json::Value& pid = row["pid"];
  if (!pid.isUInt()) return false;
  key->pid = pid.asUInt();
  return true;
}

// The call's own parameters as one row object, each taken as JSON when it parses as JSON.
Json::Value RowOfParams(const FormFields& params) {
  Json::Value row(Json::objectValue);
  for (const char* name : {"type", "pid", "who", "from"}) {
    const auto param = params.find(name);
    if (param != params.end()) row[name] = kalohost::ParseParamValue(param->second);
  }
  return row;
}

bool Load(kalo::ConnDetailsReader* reader, HostAnswer* answer) {
  std::string error;
  if (reader->Load(&error)) return true;
  KALO_HOST_LOG("Fail to read the connections' details: %s", error.c_str());
  AnswerError(answer, kErrorFailed);
  return false;
}

void Get(const FormFields& params, HostAnswer* answer) {
  kalo::ConnKey key;
  if (!ReadKeyOf(RowOfParams(params), &key)) return AnswerError(answer, kErrorBadParameter);
  kalo::ConnDetailsReader reader;
  if (!Load(&reader, answer)) return;
  Json::Value details = reader.Details(key, time(nullptr));
  if (details.isNull()) return AnswerError(answer, kErrorNoSuchUser);
  // The list's name of the type, as the caller named it.
  details["type"] = RowOfParams(params)["type"];
  answer->response.SetSuccess(details);
}

void Idle(const FormFields& params, HostAnswer* answer) {
  const auto param = params.find("rows");
  if (param == params.end()) return AnswerError(answer, kErrorBadParameter);
  const Json::Value rows = kalohost::ParseParamValue(param->second);
  if (!rows.isArray() || rows.empty() || rows.size() > kMaxIdleRows)
    return AnswerError(answer, kErrorBadParameter);
  std::vector<kalo::ConnKey> keys(rows.size());
  for (Json::ArrayIndex i = 0; i < rows.size(); ++i) {
    if (!ReadKeyOf(rows[i], &keys[i])) return AnswerError(answer, kErrorBadParameter);
  }
  kalo::ConnDetailsReader reader;
  if (!Load(&reader, answer)) return;
  const long long now = time(nullptr);
  Json::Value idle(Json::arrayValue);
  for (const kalo::ConnKey& key : keys) idle.append(reader.IdleSeconds(key, now));
  Json::Value data(Json::objectValue);
  data["idle"] = idle;
  answer->response.SetSuccess(data);
}

}  // namespace

bool IsDetailsMethod(const std::string& method) { return method == "get" || method == "idle"; }

bool ReadConnKey(const Json::Value& row, kalo::ConnKey* key) { return ReadKeyOf(row, key); }

void ServeDetails(const std::string& method, const FormFields& params, const Caller& caller,
                  HostAnswer* answer) {
  if (!kalo::MayCall(kalo::kDetailsApi, method, caller.is_admin)) return AnswerError(answer, kErrorNotAdmin);
  // jsoncpp's accessors may throw on a value of another type; none escapes into the host.
  try {
    if (method == "get") return Get(params, answer);
    if (method == "idle") return Idle(params, answer);
  } catch (const std::exception& e) {
    KALO_HOST_LOG("Fail to answer a details call: %s", e.what());
    return AnswerError(answer, kErrorFailed);
  }
  AnswerError(answer, kErrorNoSuchMethod);
}

}  // namespace kalocgi
