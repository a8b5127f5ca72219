// Requests are composed and answers read with jsoncpp; an answer whose members have another type than
// the contract's counts as a failure of the service, never as a session.
#include "host/cgi/root_service_calls.h"

#include <json/reader.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "host/cgi/cgi_errors.h"
#include "host/envelope.h"
#include "host/host_log.h"
#include "kalo/root_service.h"

namespace kalocgi {

namespace {

// A deleter type for unique_ptr, because the service's answer is released with free and not with
// delete.
struct FreeAnswer {
  void operator()(char* text) const { free(text); }
};

// Sends request and parses the answer into *answer. False (logged by the library or here) when no
// answer came or it is no object with an integer code.
bool Ask(const Json::Value& request, Json::Value* answer) {
  const std::string text = kalohost::WriteCompactJson(request);
  char* raw = nullptr;
  if (KALORootServiceCall(text.c_str(), &raw) < 0) return false;
  const std::unique_ptr<char, FreeAnswer> held(raw);
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // A std::string must not be built from a null pointer, so a call that succeeds without an answer
  // is given a text of its own.
  const std::string answer_text = raw != nullptr ? raw : "";
  std::string errors;
  // The order matters: jsoncpp's operator[] with a name throws on an array or a number, so
  // isObject comes first. A missing code reads as null and fails isInt.
  if (!reader->parse(answer_text.data(), answer_text.data() + answer_text.size(), answer, &errors) ||
      !answer->isObject() || !(*answer)["code"].isInt()) {
    // The message leaves out the answer's text, which can hold a session id and token.
    KALO_HOST_LOG("The root service gave an answer that cannot be read");
    return false;
  }
  return true;
}

bool TextMember(const Json::Value& object, const char* name, std::string* text) {
  // Through the const reference a missing member reads as null instead of being added, so it fails
  // isString like a wrong type and *text stays unchanged.
  const Json::Value& member = object[name];
  if (!member.isString()) return false;
  *text = member.asString();
  return true;
}

Json::Value SessionMember(const std::string& id, const std::string& client) {
  Json::Value session(Json::objectValue);
  session["id"] = id;
  session["client"] = client;
  return session;
}

}  // namespace

void ServiceLogin(const LoginRequest& request, LoginResult* result) {
  *result = LoginResult();
  Json::Value ask(Json::objectValue);
  ask["verb"] = "login";
  ask["account"] = request.account;
  ask["passwd"] = request.password;
  ask["client"] = request.client;
  ask["agent"] = request.agent;
  Json::Value answer;
  if (!Ask(ask, &answer)) {
    result->code = kErrorFailed;
    return;
  }
  result->code = answer["code"].asInt();
  // Copied before the code is looked at, so a refused login hands it on too.
  if (answer["locked_out"].isObject()) result->locked_out = answer["locked_out"];
  if (result->code != 0) return;
  // Members are stored as they are checked. If the token is missing, the id is already in
  // result->session while code becomes kErrorFailed, so callers must go by the code.
  if (!TextMember(answer, "id", &result->session.id) ||
      !TextMember(answer, "token", &result->session.token) ||
      !TextMember(answer, "user", &result->session.user) || !answer["is_admin"].isBool()) {
    KALO_HOST_LOG("The root service's login answer lacks its session");
    result->code = kErrorFailed;
    return;
  }
  result->session.client = request.client;
  result->is_admin = answer["is_admin"].asBool();
}

CallerStatus ServiceCheckSession(const std::string& id, const std::string& client, Caller* caller) {
  Json::Value ask(Json::objectValue);
  ask["verb"] = "check";
  ask["id"] = id;
  ask["client"] = client;
  Json::Value answer;
  if (!Ask(ask, &answer)) return CallerStatus::kFailed;
  const int code = answer["code"].asInt();
  if (code == kErrorNoSession) return CallerStatus::kNoSession;
  if (code != 0) return CallerStatus::kFailed;
  // Filled apart and moved into *caller after the last check, so any status but kOk leaves *caller
  // untouched.
  WebSession session;
  session.id = id;
  session.client = client;
  // isUInt turns away a negative seq such as -1, on which asUInt would throw.
  if (!TextMember(answer, "user", &session.user) || !TextMember(answer, "token", &session.token) ||
      !answer["is_admin"].isBool() || !answer["seq"].isUInt()) {
    KALO_HOST_LOG("The root service's session answer cannot be read");
    return CallerStatus::kFailed;
  }
  session.seq = answer["seq"].asUInt();
  caller->session = std::move(session);
  caller->is_admin = answer["is_admin"].asBool();
  return CallerStatus::kOk;
}

int ServiceLogout(const std::string& id, const std::string& client) {
  Json::Value ask(Json::objectValue);
  ask["verb"] = "logout";
  // Logout nests id and client under "session", whereas the check sends them at the top level.
  ask["session"] = SessionMember(id, client);
  Json::Value answer;
  return Ask(ask, &answer) ? answer["code"].asInt() : kErrorFailed;
}

bool ServiceAudit(const AuditEntry& entry) {
  Json::Value line(Json::objectValue);
  line["caller"] = entry.caller;
  line["client"] = entry.client;
  line["api"] = entry.api;
  line["method"] = entry.method;
  // The asked parameters travel as a string of JSON text, not as a nested object; anything but an
  // object is sent as an empty one.
  line["asked"] =
      kalohost::WriteCompactJson(entry.asked.isObject() ? entry.asked : Json::Value(Json::objectValue));
  line["code"] = entry.code;
  line["ended"] = entry.ended;
  if (entry.locked_out.isObject()) line["locked_out"] = kalohost::WriteCompactJson(entry.locked_out);
  Json::Value ask(Json::objectValue);
  ask["verb"] = "audit";
  ask["entry"] = line;
  Json::Value answer;
  // No usable answer and an answer with a code other than 0 both count as a lost line and go on to
  // the messages below.
  if (Ask(ask, &answer) && answer["code"].asInt() == 0) return true;
  // A lost line is an error of the server: stderr goes to the web server's error log.
  KALO_HOST_LOG("Fail to write the audit line of %s %s through the root service", entry.api.c_str(),
                entry.method.c_str());
  fprintf(stderr, "entry.cgi: cannot write the audit line of %s %s through the root service\n",
          entry.api.c_str(), entry.method.c_str());
  return false;
}

}  // namespace kalocgi
