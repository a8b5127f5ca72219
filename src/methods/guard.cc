// The handlers' guard: a failure that surfaces as an exception ends the request as error 117.
#include "methods/guard.h"

#include <json/value.h>

#include "kalo/call_rules.h"

bool CallerMayCall(const KALO::APIRequest& request, const char* method) {
  return kalo::MayCall(kalo::kConnectionApi, method, request.IsAdmin());
}

void RunGuarded(KALO::APIRequest* request, KALO::APIResponse* response, HandlerBody body) {
  if (request == nullptr || response == nullptr) return;
  try {
    body(request, response);
  } catch (...) {
    // Even the answer may throw (e.g. out of memory); the host must still get control back.
    try {
      response->SetError(kErrorFailed, Json::Value());
    } catch (...) {
    }
  }
}
