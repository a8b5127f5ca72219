// Command-line ends of the sync: exit 0 when every source that could be read is stored, 1 when a
// source was malformed or the store failed (the message is also in the system log), 2 on usage. The
// reasons quote outside texts, so they are made printable before they reach a terminal.
#include "sync_command.h"

#include <stdio.h>

#include <string>

#include "details_keeper.h"
#include "kalo/kalo_sys_admin.h"
#include "sync_log.h"
#include "sync_pass.h"
#include "sync_settings.h"
#include "watch_loop.h"

namespace kalosync {

namespace {

int Message(int code, const std::string& text) {
  fprintf(stderr, "kalo-connlog: %s\n", text.c_str());
  return code;
}

}  // namespace

int SyncCommand(int argc, int index) {
  if (index < argc) return Message(2, "sync takes no arguments");
  const ProcFsProcessTable processes;
  const PassResult pass = SyncPass(SyncSettings::FromEnvironment(), kAllFeeders, processes);
  if (!pass.stored) return Message(1, "storing the connections failed");
  // The details follow the rows they describe; a failed write (logged) leaves the previous ones.
  KeepDetails(pass, processes, KALORootDir());
  if (pass.malformed) {
    std::string names;
    for (const FeederRun& run : pass.runs) {
      if (run.result.status != FeedStatus::kMalformed) continue;
      names += std::string(names.empty() ? "" : ", ") + SourceName(run.feeder) + " (" +
               LogText(run.result.error) + ")";
    }
    return Message(1, "left as they were: " + names);
  }
  return 0;
}

int WatchCommand(int argc, int index) {
  if (index < argc) return Message(2, "watch takes no arguments");
  const ProcFsProcessTable processes;
  return Watch(SyncSettings::FromEnvironment(), processes);
}

}  // namespace kalosync
