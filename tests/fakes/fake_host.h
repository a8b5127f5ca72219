// A request and a response of the web host for the module's unit tests: parameters as JSON values, the
// caller's rights as fields, and every answer the handler set.
#pragma once

#include <json/value.h>

#include <map>
#include <string>
#include <vector>

#include "kalo/kalo_webapi.h"

namespace fake {

class Request : public KALO::APIRequest {
 public:
  std::map<std::string, Json::Value> params;
  bool admin = true;
  bool demo = false;
  std::string user = "admin";
  std::string session_file = "/run/fake/sessions";
  mutable std::vector<std::string> reads;  // parameter names in the order the handler read them

  KALO::APIParameter<std::string> GetAndCheckString(const std::string& name, int,
                                                    KALO::APIValidator) const override {
    reads.push_back(name);
    auto it = params.find(name);
    if (it == params.end() || !it->second.isString()) return {};
    return KALO::APIParameter<std::string>(it->second.asString());
  }
  KALO::APIParameter<int> GetAndCheckInt(const std::string& name, int, KALO::APIValidator) const override {
    reads.push_back(name);
    auto it = params.find(name);
    if (it == params.end() || !it->second.isInt()) return {};
    return KALO::APIParameter<int>(it->second.asInt());
  }
  KALO::APIParameter<Json::Value> GetAndCheckArray(const std::string& name, int,
                                                   KALO::APIValidator) const override {
    reads.push_back(name);
    auto it = params.find(name);
    if (it == params.end() || !it->second.isArray()) return {};
    return KALO::APIParameter<Json::Value>(it->second);
  }
  bool HasParam(const std::string& name) const override { return params.count(name) != 0; }
  bool IsAdmin() const override { return admin; }
  bool IsDemoMode() const override { return demo; }
  std::string GetLoginUserName() const override { return user; }
  std::string GetSessionFilePath() const override { return session_file; }
};

class Response : public KALO::APIResponse {
 public:
  struct Answer {
    bool success;
    int code;
    Json::Value data;
  };
  std::vector<Answer> answers;
  bool output_enabled = true;

  void SetSuccess(const Json::Value& data) override { answers.push_back({true, 0, data}); }
  void SetError(int code, const Json::Value& detail) override { answers.push_back({false, code, detail}); }
  void SetEnableOutput(bool enable) override { output_enabled = enable; }

  // The last answer's error code, 0 for success, -1 when none was set.
  int code() const { return answers.empty() ? -1 : answers.back().code; }
  const Json::Value& data() const { return answers.back().data; }
};

}  // namespace fake
