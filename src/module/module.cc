// The method table, the exported hooks and the load-time set-up of the string bundle and the report's
// column titles. Nothing here changes after load, so requests on any thread read it without locks.
#include "module/module.h"

#include <iostream>

#include "methods/handlers.h"
#include "methods/report.h"

namespace {
constexpr const char kApiName[] = "KALO.Core.CurrentConnection";
constexpr int kApiVersion = 1;
}  // namespace

// One row per method, in the order clients have always seen them; the rest stays all zero, and the
// first all-zero row ends the table.
extern "C" const KALO::APIDescriptor gTable[kMethodTableRows] = {
    {kApiName, kApiVersion, "list", CurrentConnectionEnum},
    {kApiName, kApiVersion, "list_by_user", CurrentConnectionEnumByUser},
    {kApiName, kApiVersion, "kick_connection", CurrentConnectionKickConnection},
    {kApiName, kApiVersion, "disable_user", CurrentConnectionDisableUser},
    {kApiName, kApiVersion, "download", CurrentConnectionDownload},
    {nullptr, 0, nullptr, nullptr},
};

extern "C" KALO_EXPORT const KALO::APIDescriptor* GetAPITable() { return gTable; }

extern "C" void set_demo_mode() {}

// The standard streams are set up at load, before anything else here, and torn down only at unload.
static std::ios_base::Init stream_init;

extern "C" {
StringBundle strbundle("common", "log", "pppoe", nullptr, nullptr, nullptr);
}

namespace {

// Runs after strbundle is built (same file, later definition); the titles then stay as looked up at
// load time for the module's whole life.
struct ColumnTitlesAtLoad {
  ColumnTitlesAtLoad() { LoadReportColumnTitles(strbundle); }
};
const ColumnTitlesAtLoad column_titles_at_load;

}  // namespace
