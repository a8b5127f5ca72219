// login, check and logout: the web sessions are made, checked and ended here only, with the same
// cores entry.cgi runs when it serves a root of its own.
#include <string.h>
#include <unistd.h>

#include "host/cgi/auth_api.h"
#include "host/cgi/cgi_errors.h"
#include "host/cgi/session_store.h"
#include "verbs.h"

namespace kalorootd {

void ServeLogin(const ServiceContext& context, const Json::Value& request, const kalocgi::Caller*,
                Json::Value* answer) {
  kalocgi::LoginRequest login;
  if (!TextMember(request, "account", &login.account) || !TextMember(request, "passwd", &login.password) ||
      !TextMember(request, "client", &login.client)) {
    return AnswerCode(answer, kCodeBadRequest);
  }
  // A browser may send no User-Agent at all.
  if (request.isMember("agent") && !TextMember(request, "agent", &login.agent))
    return AnswerCode(answer, kCodeBadRequest);
  // Past the bounds a login is refused at once, as a wrong password is answered (no password is
  // checked, so nothing is learnt), and holds no child for the failure delay.
  const kalocgi::LoginSlot slot(context.login_slots, login.client, getpid());
  if (!slot.held()) return AnswerCode(answer, kalocgi::kErrorLoginFailed);
  kalocgi::SessionStore store = kalocgi::SessionStore::ForRoot(context.root);
  kalocgi::LoginResult result;
  kalocgi::RunLogin(login, context.settings, context.root, &store, &result);
  AnswerCode(answer, result.code);
  if (result.locked_out.isObject()) (*answer)["locked_out"] = result.locked_out;
  if (result.code != kCodeDone) return;
  (*answer)["id"] = result.session.id;
  (*answer)["token"] = result.session.token;
  (*answer)["user"] = result.session.user;
  (*answer)["is_admin"] = result.is_admin;
}

void ServeCheck(const ServiceContext& context, const Json::Value& request, const kalocgi::Caller*,
                Json::Value* answer) {
  std::string id, client;
  if (!TextMember(request, "id", &id) || !TextMember(request, "client", &client))
    return AnswerCode(answer, kCodeBadRequest);
  const kalocgi::SessionStore store = kalocgi::SessionStore::ForRoot(context.root);
  kalocgi::Caller caller;
  switch (kalocgi::CheckSession(id, client, context.settings, store, &caller)) {
    case kalocgi::CallerStatus::kOk:
      break;
    case kalocgi::CallerStatus::kNoSession:
      return AnswerCode(answer, kalocgi::kErrorNoSession);
    case kalocgi::CallerStatus::kFailed:
      return AnswerCode(answer, kalocgi::kErrorFailed);
  }
  AnswerCode(answer, kCodeDone);
  (*answer)["user"] = caller.session.user;
  (*answer)["is_admin"] = caller.is_admin;
  (*answer)["token"] = caller.session.token;
  (*answer)["seq"] = caller.session.seq;
}

void ServeLogout(const ServiceContext& context, const Json::Value&, const kalocgi::Caller* caller,
                 Json::Value* answer) {
  const kalocgi::SessionStore store = kalocgi::SessionStore::ForRoot(context.root);
  AnswerCode(answer, kalocgi::RunLogout(caller->session.id, context.settings, store) ? kCodeDone
                                                                                     : kalocgi::kErrorFailed);
}

}  // namespace kalorootd
