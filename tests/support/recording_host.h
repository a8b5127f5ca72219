// The host's own request and response for the module's unit tests and the benchmarks: the parameters
// are read by the host's rules (a 5.0 is no integer), and both record what the handler did with them,
// the names it read in order and every answer it set.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "host/host_request.h"
#include "host/host_response.h"

namespace kalotest {

// An administrator "admin" with the session file of a folder that does not exist.
kalohost::CallContext AdminContext();

class RecordingRequest : public kalohost::HostRequest {
 public:
  explicit RecordingRequest(kalohost::CallContext context = AdminContext())
      : HostRequest(std::move(context)) {}

  mutable std::vector<std::string> reads;  // parameter names in the order the handler read them

  KALO::APIParameter<std::string> GetAndCheckString(const std::string& name, int necessity,
                                                    KALO::APIValidator validator) const override;
  KALO::APIParameter<int> GetAndCheckInt(const std::string& name, int necessity,
                                         KALO::APIValidator validator) const override;
  KALO::APIParameter<Json::Value> GetAndCheckArray(const std::string& name, int necessity,
                                                   KALO::APIValidator validator) const override;
};

class RecordingResponse : public kalohost::HostResponse {
 public:
  struct Answer {
    bool success;
    int code;
    Json::Value data;
  };
  std::vector<Answer> answers;  // every answer set, in order; the host sends the last

  void SetSuccess(const Json::Value& data) override;
  void SetError(int code, const Json::Value& detail) override;

  // The last answer's error code, 0 for success, -1 when none was set.
  int code() const { return answers.empty() ? -1 : answers.back().code; }
};

}  // namespace kalotest
