// A broken module for the host's tests: its method table has a row without a handler before the end
// row, so the host must refuse the whole module.
#include "kalo/kalo_webapi.h"

namespace {

void Never(KALO::APIRequest*, KALO::APIResponse* response) { response->SetSuccess(Json::Value("bad")); }

const KALO::APIDescriptor kTable[] = {
    {"KALO.Test.Bad", 1, "ok", Never},
    {"KALO.Test.Bad", 1, "broken", nullptr},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KALO::APIDescriptor* GetAPITable() { return kTable; }
