// The host's response: records the last answer a handler set (success data or an error code) and
// whether the host still writes its own answer.
#pragma once

#include <json/value.h>

#include "kalo/kalo_webapi.h"

namespace kalohost {

class HostResponse : public KALO::APIResponse {
 public:
  enum class State { kNone, kSuccess, kError };

  // A later answer replaces an earlier one: the last one set is the one sent.
  void SetSuccess(const Json::Value& data) override;
  void SetError(int code, const Json::Value& detail) override;
  void SetEnableOutput(bool enable) override { output_enabled_ = enable; }

  State state() const { return state_; }
  const Json::Value& data() const { return data_; }
  int error_code() const { return error_code_; }
  const Json::Value& error_detail() const { return error_detail_; }
  bool output_enabled() const { return output_enabled_; }

 private:
  State state_ = State::kNone;
  Json::Value data_;
  int error_code_ = 0;
  Json::Value error_detail_;
  bool output_enabled_ = true;
};

// The answer's code as an audit line records it: 0 for success, else the error code (100 for none).
int AnswerCode(const HostResponse& response);

}  // namespace kalohost
