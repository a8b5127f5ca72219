// The edge between a handler and the host: error codes of the module and the guard that keeps anything
// a library throws (jsoncpp's accessors, an allocation) from reaching the host.
#pragma once

#include "kalo/kalo_webapi.h"

constexpr int kErrorNotAdmin = 105;
constexpr int kErrorFailed = 117;

typedef void (*HandlerBody)(KALO::APIRequest* request, KALO::APIResponse* response);

// Runs body with the host's objects; when it throws, answers error 117 instead. Does nothing when the
// host passes no request or response.
void RunGuarded(KALO::APIRequest* request, KALO::APIResponse* response, HandlerBody body);
