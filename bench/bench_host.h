// A request and a response of the web host for the benchmarks: parameters as JSON values, an
// administrator caller, the root's session file, and the last answer the handler set.
#pragma once

#include <json/value.h>

#include <map>
#include <string>

#include "kalo/kalo_webapi.h"

namespace kalobench {

// Answers lookups from params, which the benchmark fills directly. The getters ignore their
// unnamed integer and validator arguments, so no validator runs here: a value of the right JSON
// type is handed over as it is.
class BenchRequest : public KALO::APIRequest {
 public:
  std::map<std::string, Json::Value> params;
  std::string session_file;

  KALO::APIParameter<std::string> GetAndCheckString(const std::string& name, int,
                                                    KALO::APIValidator) const override {
    const Json::Value* value = Find(name);
    // A missing name and a value of another type both give a default-constructed parameter; only
    // HasParam tells them apart.
    if (value == nullptr || !value->isString()) return {};
    return KALO::APIParameter<std::string>(value->asString());
  }
  KALO::APIParameter<int> GetAndCheckInt(const std::string& name, int, KALO::APIValidator) const override {
    const Json::Value* value = Find(name);
    // The text "5" is refused, and so is 3000000000, which does not fit an int.
    if (value == nullptr || !value->isInt()) return {};
    return KALO::APIParameter<int>(value->asInt());
  }
  KALO::APIParameter<Json::Value> GetAndCheckArray(const std::string& name, int,
                                                   KALO::APIValidator) const override {
    const Json::Value* value = Find(name);
    if (value == nullptr || !value->isArray()) return {};
    return KALO::APIParameter<Json::Value>(*value);
  }
  bool HasParam(const std::string& name) const override { return params.count(name) != 0; }
  bool IsAdmin() const override { return true; }
  bool IsDemoMode() const override { return false; }
  std::string GetLoginUserName() const override { return "admin"; }
  std::string GetSessionFilePath() const override { return session_file; }

 private:
  // Uses find, since operator[] would insert missing names and cannot be called on a const map.
  // The pointer refers into params and is valid until that entry is erased.
  const Json::Value* Find(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? nullptr : &it->second;
  }
};

class BenchResponse : public KALO::APIResponse {
 public:
  bool success = false;
  // Stays -1 until an answer is set, which tells an unanswered request from success (0).
  int code = -1;
  Json::Value data;
  bool output_enabled = true;

  void SetSuccess(const Json::Value& value) override {
    success = true;
    code = 0;
    data = value;
  }
  // Drops the error's details and leaves data from an earlier SetSuccess in place, so check
  // success before reading data.
  void SetError(int error, const Json::Value&) override {
    success = false;
    code = error;
  }
  void SetEnableOutput(bool enable) override { output_enabled = enable; }
};

}  // namespace kalobench
