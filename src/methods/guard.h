// The edge between a handler and the host: the answer codes it uses, the host's rule of who may call a
// method, and the guard that keeps anything a library throws (jsoncpp's accessors, an allocation) from
// reaching the host.
#pragma once

#include "kalo/answer_codes.h"
#include "kalo/kalo_webapi.h"

using KALO::kErrorFailed;
using KALO::kErrorNotAdmin;

// Whether the caller may call this module's method, by the table of calls every front end reads.
bool CallerMayCall(const KALO::APIRequest& request, const char* method);

typedef void (*HandlerBody)(KALO::APIRequest* request, KALO::APIResponse* response);

// Runs body with the host's objects; when it throws, answers error 117 instead. Does nothing when the
// host passes no request or response.
void RunGuarded(KALO::APIRequest* request, KALO::APIResponse* response, HandlerBody body);
