// The host's request: the parameters of one call, already parsed into JSON values, and the caller's
// context (user, rights, demonstration mode, session file) that the front end established.
#pragma once

#include <json/value.h>

#include <map>
#include <string>

#include "kalo/kalo_webapi.h"

namespace kalohost {

// Who calls and where the web server keeps its sessions; filled by the front end after it has checked
// the caller.
struct CallContext {
  std::string user;
  bool is_admin = false;
  bool demo = false;
  std::string session_file;
};

class HostRequest : public KALO::APIRequest {
 public:
  explicit HostRequest(CallContext context) : context_(std::move(context)) {}

  // Sets a parameter, replacing one of the same name.
  void SetParam(const std::string& name, const Json::Value& value) { params_[name] = value; }
  const std::map<std::string, Json::Value>& params() const { return params_; }
  std::map<std::string, Json::Value>& params() { return params_; }

  // The caller's context; a front end may still change it before the call.
  const CallContext& context() const { return context_; }
  CallContext& context() { return context_; }

  // Each gives a value only when the parameter has the holder's JSON type: a string, an integer that
  // fits an int, an array. Anything else reads as absent. A validator, when given, must accept the
  // value too. Necessity is not enforced here: a handler sees a missing required value as absent.
  KALO::APIParameter<std::string> GetAndCheckString(const std::string& name, int necessity,
                                                    KALO::APIValidator validator) const override;
  KALO::APIParameter<int> GetAndCheckInt(const std::string& name, int necessity,
                                         KALO::APIValidator validator) const override;
  KALO::APIParameter<Json::Value> GetAndCheckArray(const std::string& name, int necessity,
                                                   KALO::APIValidator validator) const override;
  bool HasParam(const std::string& name) const override;

  bool IsAdmin() const override { return context_.is_admin; }
  bool IsDemoMode() const override { return context_.demo; }
  std::string GetLoginUserName() const override { return context_.user; }
  std::string GetSessionFilePath() const override { return context_.session_file; }

 private:
  // The parameter's value when it exists and passes the validator, else null.
  const Json::Value* Find(const std::string& name, KALO::APIValidator validator) const;

  CallContext context_;
  std::map<std::string, Json::Value> params_;
};

}  // namespace kalohost
