// The table and the dispatcher. Requests are parsed strictly (one object, no comments, no duplicate
// members); jsoncpp's accessors may throw, which is caught at this edge and answered as a bad request.
#include "verbs.h"

#include <json/reader.h>
#include <string.h>
#include <syslog.h>

#include <memory>

#include "host/cgi/cgi_errors.h"
#include "host/cgi/session_store.h"
#include "host/envelope.h"

namespace kalorootd {

namespace {

const Verb kVerbs[] = {
    // name, needs a session, needs an administrator, handler
    {"login", false, false, ServeLogin},                    // checks the password itself
    {"check", false, false, ServeCheck},                    // the session to check is its argument
    {"logout", true, false, ServeLogout},                   // any user ends their own session
    {"end_processes", true, true, ServeEndProcesses},       // only rows a fresh read of the log holds
    {"end_web_sessions", true, true, ServeEndWebSessions},  // lines of the session file
    {"users", true, true, ServeUsers},                      // names and flags, never a hash
    {"set_disabled", true, true, ServeSetDisabled},         // the disabled flags only
    {"audit", false, false, ServeAudit},                    // calls without a session are audited too
};

bool ParseRequest(const std::string& text, Json::Value* request) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), request, &errors) && request->isObject();
}

// The caller of a privileged verb, as the service finds its session; the answer's code when refused.
int CheckCaller(const ServiceContext& context, const Json::Value& request, const Verb& verb,
                kalocgi::Caller* caller) {
  const Json::Value* session = Member(request, "session");
  std::string id, client;
  if (session == nullptr || !session->isObject() || !TextMember(*session, "id", &id) ||
      !TextMember(*session, "client", &client)) {
    return kCodeBadRequest;
  }
  const kalocgi::SessionStore store = kalocgi::SessionStore::ForRoot(context.root);
  switch (kalocgi::CheckSession(id, client, context.settings, store, caller)) {
    case kalocgi::CallerStatus::kOk:
      break;
    case kalocgi::CallerStatus::kNoSession:
      return kalocgi::kErrorNoSession;
    case kalocgi::CallerStatus::kFailed:
      return kalocgi::kErrorFailed;
  }
  if (verb.needs_admin && !caller->is_admin) return KALO::kErrorNotAdmin;
  return kCodeDone;
}

Json::Value Serve(const ServiceContext& context, const std::string& text) {
  Json::Value answer(Json::objectValue);
  Json::Value request;
  std::string name;
  if (!ParseRequest(text, &request) || !TextMember(request, "verb", &name)) {
    AnswerCode(&answer, kCodeBadRequest);
    return answer;
  }
  const Verb* verb = FindVerb(name);
  if (verb == nullptr) {
    AnswerCode(&answer, kCodeBadRequest);
    return answer;
  }
  kalocgi::Caller caller;
  if (verb->needs_session) {
    const int code = CheckCaller(context, request, *verb, &caller);
    if (code != kCodeDone) {
      if (code == KALO::kErrorNotAdmin)
        syslog(LOG_ERR, "kalo-rootd: %s refused: %s is no administrator", verb->name,
               caller.session.user.c_str());
      AnswerCode(&answer, code);
      return answer;
    }
  }
  verb->handler(context, request, verb->needs_session ? &caller : nullptr, &answer);
  if (!answer.isMember("code")) AnswerCode(&answer, kalocgi::kErrorFailed);
  return answer;
}

}  // namespace

const Verb* FindVerb(const std::string& name) {
  for (const Verb& verb : kVerbs) {
    if (name == verb.name) return &verb;
  }
  return nullptr;
}

std::string ServeRequestText(const ServiceContext& context, const std::string& request) {
  try {
    return kalohost::WriteCompactJson(Serve(context, request));
  } catch (...) {
    // A member of an unexpected type that a handler did not check reaches here, never the peer's
    // process or ours.
    syslog(LOG_ERR, "kalo-rootd: a request failed with an exception");
    return "{\"code\":" + std::to_string(kCodeBadRequest) + "}";
  }
}

const Json::Value* Member(const Json::Value& object, const char* name) {
  return object.isObject() ? object.find(name, name + strlen(name)) : nullptr;
}

bool TextMember(const Json::Value& object, const char* name, std::string* text) {
  const Json::Value* member = Member(object, name);
  if (member == nullptr || !member->isString()) return false;
  *text = member->asString();
  return true;
}

void AnswerCode(Json::Value* answer, int code) { (*answer)["code"] = code; }

}  // namespace kalorootd
