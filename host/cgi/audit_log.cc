// The entry goes to the library as texts: the asked parameters and the lock-out as compact JSON.
#include "audit_log.h"

#include <stdio.h>

#include "envelope.h"
#include "host_log.h"
#include "kalo/kalo_sys_admin.h"
#include "kalo/secret_names.h"
#include "param_value.h"

namespace kalocgi {

namespace {

constexpr size_t kMaxValueText = 2048;
constexpr size_t kMaxLogField = 64;

Json::Value LeftOut(size_t size) {
  Json::Value value(Json::objectValue);
  value["left_out_bytes"] = static_cast<Json::UInt64>(size);
  return value;
}

// A name for the error message: short, and no byte that could forge a line of the log it goes to.
std::string LogField(const std::string& text) {
  std::string out = text.empty() ? "-" : text.substr(0, kMaxLogField);
  for (char& c : out) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7f) c = '?';
  }
  return out;
}

// A lost audit line is an error of the server: it goes to the system log and to stderr, which the web
// server takes into its error log, with who did what so that the action is not lost with its line.
void ReportAuditFailure(const AuditEntry& entry, int error) {
  const std::string what = LogField(entry.api) + " " + LogField(entry.method) + " by " +
                           LogField(entry.caller) + " from " + LogField(entry.client) + " (code " +
                           std::to_string(entry.code) + ") to " + KALORootDir() + "/var/audit.log (error " +
                           std::to_string(error) + ")";
  KALO_HOST_LOG("Fail to write the audit line of %s", what.c_str());
  fprintf(stderr, "entry.cgi: cannot write the audit line of %s\n", what.c_str());
}

}  // namespace

Json::Value AuditParams(const FormFields& params, const std::vector<std::string>& fields) {
  Json::Value asked(Json::objectValue);
  for (const std::string& name : fields) {
    const auto param = params.find(name);
    if (param == params.end() || name == "api" || name == "version" || name == "method" ||
        kalo::IsSecretName(name)) {
      continue;
    }
    Json::Value value = kalohost::ParseParamValue(param->second);
    const size_t size = kalohost::WriteCompactJson(value).size();
    asked[name] = size > kMaxValueText ? LeftOut(size) : value;
  }
  return asked;
}

bool WriteAudit(const AuditEntry& entry) {
  const std::string asked =
      kalohost::WriteCompactJson(entry.asked.isObject() ? entry.asked : Json::Value(Json::objectValue));
  const std::string locked_out =
      entry.locked_out.isObject() ? kalohost::WriteCompactJson(entry.locked_out) : "";
  KALO_AUDIT_ENTRY line = {};
  line.caller = entry.caller.c_str();
  line.client = entry.client.c_str();
  line.through = "web";
  line.api = entry.api.c_str();
  line.method = entry.method.c_str();
  line.asked = asked.c_str();
  line.code = entry.code;
  line.ended = entry.ended;
  line.locked_out = entry.locked_out.isObject() ? locked_out.c_str() : nullptr;
  if (KALOAuditWrite(&line) == 0) return true;
  ReportAuditFailure(entry, ORVEXErrGet());
  return false;
}

}  // namespace kalocgi
