// The audit line's view of a call's parameters, the same for every front end.
#include "host/audit_params.h"

#include "host/envelope.h"
#include "host/param_value.h"
#include "kalo/secret_names.h"

namespace kalohost {

namespace {

// Counts bytes of compact JSON, not of the text the caller sent; a value of exactly 2048 is still
// kept whole.
constexpr size_t kMaxValueText = 2048;

// Stands in for an oversized value, so 5000 bytes become {"left_out_bytes":5000}.
Json::Value LeftOut(size_t size) {
  Json::Value value(Json::objectValue);
  value["left_out_bytes"] = static_cast<Json::UInt64>(size);
  return value;
}

}  // namespace

Json::Value AuditParams(const TextParams& params, const std::vector<std::string>& fields) {
  Json::Value asked(Json::objectValue);
  for (const std::string& name : fields) {
    const auto param = params.find(name);
    // Fields the call did not carry are omitted, not logged as null, and a secret name is dropped
    // even when fields lists it.
    if (param == params.end() || name == "api" || name == "version" || name == "method" ||
        kalo::IsSecretName(name)) {
      continue;
    }
    Json::Value value = ParseParamValue(param->second);
    const size_t size = WriteCompactJson(value).size();
    asked[name] = size > kMaxValueText ? LeftOut(size) : value;
  }
  return asked;
}

}  // namespace kalohost
