// kalo-webapi runs of the module's methods on a root, their envelopes read back.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace kalorel {

struct WebapiReply {
  kalotest::RunResult run;
  bool json = false;
  Json::Value envelope;

  // 0 for a success envelope, the error code for an error envelope, -1 for no envelope.
  int code() const;
  const Json::Value& data() const { return envelope["data"]; }
  std::string Describe() const { return run.Describe(); }
};

// kalo-webapi --root root --user user api=KALO.Core.CurrentConnection version=1 method=method params...
WebapiReply RunWebapi(const std::string& root, const std::string& user, const std::string& method,
                      const std::vector<std::string>& params = {},
                      const std::vector<kalotest::EnvChange>& env = {});

}  // namespace kalorel
