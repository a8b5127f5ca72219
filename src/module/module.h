// The module's frame: the method table the host walks, the exported hooks, and the state set up once
// when the library is loaded (the string bundle, and from it the report's column titles) and only read
// afterwards.
#pragma once

#include "kalo/kalo_sys.h"
#include "kalo/kalo_webapi.h"

// Rows of gTable: the five methods and the all-zero row that ends the table.
constexpr int kMethodTableRows = 6;

extern "C" {
KALO_EXPORT extern const KALO::APIDescriptor gTable[kMethodTableRows];
// Texts of the sections "common", "log" and "pppoe"; lives from load to unload.
KALO_EXPORT extern StringBundle strbundle;
}
