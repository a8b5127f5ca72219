// The recording host objects; see recording_host.h.
#include "recording_host.h"

namespace kalotest {

// Supplies an administrator's call context and puts a recording layer over the host's request and
// response. Each override notes the call first and then passes the same arguments to the host's
// own method, so a handler under test still gets the host's behaviour.
kalohost::CallContext AdminContext() {
  kalohost::CallContext context;
  context.user = "admin";
  context.is_admin = true;
  context.session_file = "/run/kalo-test-none/sessions";
  return context;
}

KALO::APIParameter<std::string> RecordingRequest::GetAndCheckString(const std::string& name, int necessity,
                                                                    KALO::APIValidator validator) const {
  // Noted before the host's check, so a name is recorded whatever the check decides, and twice
  // when it is read twice.
  reads.push_back(name);
  return HostRequest::GetAndCheckString(name, necessity, validator);
}

KALO::APIParameter<int> RecordingRequest::GetAndCheckInt(const std::string& name, int necessity,
                                                         KALO::APIValidator validator) const {
  reads.push_back(name);
  return HostRequest::GetAndCheckInt(name, necessity, validator);
}

KALO::APIParameter<Json::Value> RecordingRequest::GetAndCheckArray(const std::string& name, int necessity,
                                                                   KALO::APIValidator validator) const {
  reads.push_back(name);
  return HostRequest::GetAndCheckArray(name, necessity, validator);
}

void RecordingResponse::SetSuccess(const Json::Value& data) {
  // Appended, not replaced: a success followed by an error leaves two entries, and code() gives
  // the error's.
  answers.push_back({true, 0, data});
  HostResponse::SetSuccess(data);
}

void RecordingResponse::SetError(int code, const Json::Value& detail) {
  answers.push_back({false, code, detail});
  HostResponse::SetError(code, detail);
}

}  // namespace kalotest
