// Typed parameter reads of the host's request. A value of the wrong JSON type reads as absent, so a
// handler falls back to its default instead of reading a number out of a string or the reverse.
#include "host/host_request.h"

namespace kalohost {

const Json::Value* HostRequest::Find(const std::string& name, KALO::APIValidator validator) const {
  auto it = params_.find(name);
  if (it == params_.end()) return nullptr;
  if (validator != nullptr && !validator(it->second)) return nullptr;
  return &it->second;
}

KALO::APIParameter<std::string> HostRequest::GetAndCheckString(const std::string& name, int /*necessity*/,
                                                               KALO::APIValidator validator) const {
  const Json::Value* value = Find(name, validator);
  if (value == nullptr || !value->isString()) return {};
  return KALO::APIParameter<std::string>(value->asString());
}

KALO::APIParameter<int> HostRequest::GetAndCheckInt(const std::string& name, int /*necessity*/,
                                                    KALO::APIValidator validator) const {
  const Json::Value* value = Find(name, validator);
  // isInt alone also accepts an integral real such as 5.0; only integer texts count here.
  if (value == nullptr) return {};
  const Json::ValueType type = value->type();
  if ((type != Json::intValue && type != Json::uintValue) || !value->isInt()) return {};
  return KALO::APIParameter<int>(value->asInt());
}

KALO::APIParameter<Json::Value> HostRequest::GetAndCheckArray(const std::string& name, int /*necessity*/,
                                                              KALO::APIValidator validator) const {
  const Json::Value* value = Find(name, validator);
  if (value == nullptr || !value->isArray()) return {};
  return KALO::APIParameter<Json::Value>(*value);
}

bool HostRequest::HasParam(const std::string& name) const { return params_.count(name) != 0; }

}  // namespace kalohost
