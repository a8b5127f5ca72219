// Dispatch of one call by API name, version and method, and the guarded handler call: whatever a
// handler or a library it uses throws becomes an error answer and never reaches the front end.
#include "host/api_host.h"

#include <stdio.h>

#include <exception>
#include <iostream>

#include "host/host_log.h"

namespace kalohost {

KALO::APIHandler ApiHost::Find(const std::string& api, int version, const std::string& method) const {
  for (const MethodEntry& entry : loader_.methods()) {
    if (entry.version == version && entry.api == api && entry.method == method) return entry.handler;
  }
  return nullptr;
}

CallOutcome ApiHost::Call(const std::string& api, int version, const std::string& method,
                          HostRequest* request, HostResponse* response) const {
  KALO::APIHandler handler = Find(api, version, method);
  if (handler == nullptr) {
    response->SetError(kErrorNoSuchMethod, Json::Value());
    return CallOutcome::kNoSuchMethod;
  }
  return RunHandler(handler, request, response) ? CallOutcome::kAnswered : CallOutcome::kFailed;
}

bool RunHandler(KALO::APIHandler handler, KALO::APIRequest* request, HostResponse* response) {
  try {
    handler(request, response);
  } catch (const std::exception& e) {
    KALO_HOST_LOG("handler failed with an exception: %s", e.what());
    response->SetError(kErrorInternal, Json::Value());
    return false;
  } catch (...) {
    KALO_HOST_LOG("handler failed with an exception of unknown type");
    response->SetError(kErrorInternal, Json::Value());
    return false;
  }
  if (response->state() == HostResponse::State::kNone && response->output_enabled()) {
    KALO_HOST_LOG("handler returned without an answer");
    response->SetError(kErrorInternal, Json::Value());
    return false;
  }
  return true;
}

void FlushOutput() {
  std::cout.flush();
  fflush(stdout);
}

}  // namespace kalohost
