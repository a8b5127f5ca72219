// The fixed table of the service's verbs (see kalo/root_service.h for their requests and answers).
// Each entry says whether the verb needs a session that the service finds valid itself, and whether
// that session's user must be an administrator; the dispatcher checks both before the handler runs,
// so no handler acts on what the request says of its caller.
#pragma once

#include <json/value.h>

#include <string>

#include "host/cgi/caller.h"
#include "host/cgi/cgi_settings.h"
#include "host/cgi/login_slots.h"

namespace kalorootd {

// What every request is served with, read once at start.
struct ServiceContext {
  std::string root;
  kalocgi::CgiSettings settings;
  kalocgi::LoginSlots* login_slots = nullptr;  // shared by the children; null: logins are not bounded
};

constexpr int kCodeDone = 0;
constexpr int kCodeBadRequest = 2;  // not JSON, unknown verb, missing or mistyped member

// A handler reads its members from request and fills answer (its "code" included). caller is the
// checked session's, or null for a verb without one.
using VerbHandler = void (*)(const ServiceContext& context, const Json::Value& request,
                             const kalocgi::Caller* caller, Json::Value* answer);

struct Verb {
  const char* name;
  bool needs_session;
  bool needs_admin;
  VerbHandler handler;
};

// The verb called name, or null.
const Verb* FindVerb(const std::string& name);

// Serves one request text and gives the answer's text. Never throws.
std::string ServeRequestText(const ServiceContext& context, const std::string& request);

// The handlers, one file per group of verbs.
void ServeLogin(const ServiceContext&, const Json::Value&, const kalocgi::Caller*, Json::Value*);
void ServeCheck(const ServiceContext&, const Json::Value&, const kalocgi::Caller*, Json::Value*);
void ServeLogout(const ServiceContext&, const Json::Value&, const kalocgi::Caller*, Json::Value*);
void ServeEndProcesses(const ServiceContext&, const Json::Value&, const kalocgi::Caller*, Json::Value*);
void ServeEndWebSessions(const ServiceContext&, const Json::Value&, const kalocgi::Caller*, Json::Value*);
void ServeUsers(const ServiceContext&, const Json::Value&, const kalocgi::Caller*, Json::Value*);
void ServeSetDisabled(const ServiceContext&, const Json::Value&, const kalocgi::Caller*, Json::Value*);
void ServeAudit(const ServiceContext&, const Json::Value&, const kalocgi::Caller*, Json::Value*);

// The member called name of an object, or null when it has none.
const Json::Value* Member(const Json::Value& object, const char* name);

// A text member; false when it is missing or no string.
bool TextMember(const Json::Value& object, const char* name, std::string* text);

// Sets answer to {"code": code}.
void AnswerCode(Json::Value* answer, int code);

}  // namespace kalorootd
