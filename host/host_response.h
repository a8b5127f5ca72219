// The host's response: records the last answer a handler set (success data or an error code) and
// whether the host still writes its own answer.
#pragma once

#include <json/value.h>

#include <functional>
#include <string>
#include <utility>

#include "kalo/kalo_webapi.h"

namespace kalohost {

class HostResponse : public KALO::APIResponse {
 public:
  enum class State { kNone, kSuccess, kError };
  // kText keeps success data only as its compact JSON text, written when it is set, for a front end
  // that only writes it out: no copy of the handler's tree is made or kept.
  enum class Keep { kTree, kText };

  explicit HostResponse(Keep keep = Keep::kTree) : keep_(keep) {}

  // A later answer replaces an earlier one: the last one set is the one sent.
  void SetSuccess(const Json::Value& data) override;
  void SetError(int code, const Json::Value& detail) override;
  bool TakesText() const override { return keep_ == Keep::kText; }
  void SetSuccessText(std::string data) override;
  void SetEnableOutput(bool enable) override;
  // Called each time a handler takes standard output (SetEnableOutput(false)), before it writes: a
  // front end that sends standard output only while a handler writes it starts there.
  void OnOutputTaken(std::function<void()> hook) { output_taken_ = std::move(hook); }

  State state() const { return state_; }
  // The success data; null when the response keeps text.
  const Json::Value& data() const { return data_; }
  bool keeps_text() const { return keep_ == Keep::kText; }
  // The success data's compact JSON text when the response keeps text.
  const std::string& data_text() const { return data_text_; }
  int error_code() const { return error_code_; }
  const Json::Value& error_detail() const { return error_detail_; }
  bool output_enabled() const { return output_enabled_; }

 private:
  Keep keep_ = Keep::kTree;
  State state_ = State::kNone;
  Json::Value data_;
  std::string data_text_;
  int error_code_ = 0;
  Json::Value error_detail_;
  bool output_enabled_ = true;
  std::function<void()> output_taken_;
};

// The answer's code as an audit line records it: 0 for success, else the error code (100 for none).
int AnswerCode(const HostResponse& response);

}  // namespace kalohost
