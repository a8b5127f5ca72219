// The module's frame: the method table the host walks, the exported hooks, and the state set up once
// when the library is loaded (the string bundle and the report's column table) and only read afterwards.
#pragma once

#include "kalo/kalo_sys.h"
#include "kalo/kalo_webapi.h"

// Rows of gTable: the five methods and the all-zero row that ends the table.
constexpr int kMethodTableRows = 6;
constexpr int kReportColumns = 5;

extern "C" {
KALO_EXPORT extern const KALO::APIDescriptor gTable[kMethodTableRows];
// Texts of the sections "common", "log" and "pppoe"; lives from load to unload.
KALO_EXPORT extern StringBundle strbundle;
// Called by the listing methods before they gather connections; it does nothing.
KALO_EXPORT void set_demo_mode();
}

// Titles of the report's columns (time, account, client, service, resource), looked up in strbundle at
// load time and valid while it lives; the fourth is the fixed "service".
extern const char* gColumnTitles[kReportColumns];
// Alignment of each column's cells.
extern const char* const gColumnAligns[kReportColumns];
