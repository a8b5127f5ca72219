// The audit line's view of a call's parameters, the same for every front end.
#include "host/audit_params.h"

#include <algorithm>
#include <cctype>

#include "host/envelope.h"
#include "host/param_value.h"

namespace kalohost {

namespace {

constexpr size_t kMaxValueText = 2048;

bool IsSecretName(const std::string& name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "id" || lower == "cookie") return true;
  for (const char* part : {"pass", "token", "secret", "sid"}) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return false;
}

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
    if (param == params.end() || name == "api" || name == "version" || name == "method" ||
        IsSecretName(name)) {
      continue;
    }
    Json::Value value = ParseParamValue(param->second);
    const size_t size = WriteCompactJson(value).size();
    asked[name] = size > kMaxValueText ? LeftOut(size) : value;
  }
  return asked;
}

}  // namespace kalohost
