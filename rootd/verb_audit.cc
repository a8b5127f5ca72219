// audit: the web front end's line of a call, written by the same code as when entry.cgi writes it
// itself; an entry without caller and lock-out is counted into its minute's summary in the service's
// state database. The asked parameters and the lock-out come as JSON texts and must parse as objects.
#include <json/reader.h>

#include <memory>

#include "host/cgi/audit_log.h"
#include "host/cgi/audit_summary.h"
#include "host/cgi/cgi_errors.h"
#include "verbs.h"

namespace kalorootd {

namespace {

bool ParseObjectText(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), value, &errors) && value->isObject();
}

bool IntMember(const Json::Value& object, const char* name, int* value) {
  const Json::Value& member = object[name];
  if (!member.isInt()) return false;
  *value = member.asInt();
  return true;
}

}  // namespace

void ServeAudit(const ServiceContext& context, const Json::Value& request, const kalocgi::Caller*,
                Json::Value* answer) {
  const Json::Value& line = request["entry"];
  kalocgi::AuditEntry entry;
  std::string asked;
  if (!line.isObject() || !TextMember(line, "caller", &entry.caller) ||
      !TextMember(line, "client", &entry.client) || !TextMember(line, "api", &entry.api) ||
      !TextMember(line, "method", &entry.method) || !TextMember(line, "asked", &asked) ||
      !ParseObjectText(asked, &entry.asked) || !IntMember(line, "code", &entry.code) ||
      !IntMember(line, "ended", &entry.ended)) {
    return AnswerCode(answer, kCodeBadRequest);
  }
  if (line.isMember("locked_out")) {
    std::string locked_out;
    if (!TextMember(line, "locked_out", &locked_out) || !ParseObjectText(locked_out, &entry.locked_out))
      return AnswerCode(answer, kCodeBadRequest);
  }
  if (entry.api.empty() || entry.method.empty()) return AnswerCode(answer, kCodeBadRequest);
  AnswerCode(answer, kalocgi::AuditCall(context.root, entry) ? kCodeDone : kalocgi::kErrorFailed);
}

}  // namespace kalorootd
