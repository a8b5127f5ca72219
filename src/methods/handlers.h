// The handlers of the methods of "KALO.Core.CurrentConnection", one per method; each borrows the host's
// request and response for one call and sets its answer on the response.
#pragma once

#include "kalo/kalo_webapi.h"

extern "C" {
KALO_EXPORT void CurrentConnectionEnum(KALO::APIRequest* request, KALO::APIResponse* response);
KALO_EXPORT void CurrentConnectionEnumByUser(KALO::APIRequest* request, KALO::APIResponse* response);
KALO_EXPORT void CurrentConnectionKickConnection(KALO::APIRequest* request, KALO::APIResponse* response);
KALO_EXPORT void CurrentConnectionDisableUser(KALO::APIRequest* request, KALO::APIResponse* response);
KALO_EXPORT void CurrentConnectionDownload(KALO::APIRequest* request, KALO::APIResponse* response);
// Called by the listing methods before they gather connections; it does nothing (the module start-up
// defines it).
KALO_EXPORT void set_demo_mode();
}
