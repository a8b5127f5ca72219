// Answer recording of the host's response.
#include "host/host_response.h"

#include "host/envelope.h"
#include "kalo/answer_codes.h"

namespace kalohost {

void HostResponse::SetSuccess(const Json::Value& data) {
  state_ = State::kSuccess;
  data_text_.clear();
  if (keep_ == Keep::kText) {
    AppendCompactJson(data, &data_text_);
  } else {
    data_ = data;
  }
  error_code_ = 0;
  error_detail_ = Json::Value();
}

void HostResponse::SetSuccessText(std::string data) {
  // A tree is kept only for a front end that reads it; one that keeps text never asks for this.
  if (keep_ != Keep::kText) return SetError(KALO::kErrorInternal, Json::Value());
  state_ = State::kSuccess;
  data_ = Json::Value();
  data_text_ = std::move(data);
  error_code_ = 0;
  error_detail_ = Json::Value();
}

void HostResponse::SetEnableOutput(bool enable) {
  output_enabled_ = enable;
  if (!enable && output_taken_) output_taken_();
}

void HostResponse::SetError(int code, const Json::Value& detail) {
  state_ = State::kError;
  data_ = Json::Value();
  data_text_.clear();
  error_code_ = code;
  error_detail_ = detail;
}

int AnswerCode(const HostResponse& response) {
  switch (response.state()) {
    case HostResponse::State::kSuccess:
      return 0;
    case HostResponse::State::kError:
      return response.error_code();
    case HostResponse::State::kNone:
      break;
  }
  return KALO::kErrorInternal;
}

}  // namespace kalohost
