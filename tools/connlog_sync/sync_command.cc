// Command-line ends of the sync: exit 0 when every source that could be read is stored, 1 when a
// source was malformed or the store failed (the message is also in the system log), 2 on usage.
#include "sync_command.h"

#include <stdio.h>

#include <string>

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

int SyncCommand(int argc, char** argv, int index) {
  (void)argv;
  if (index < argc) return Message(2, "sync takes no arguments");
  const ProcFsProcessTable processes;
  const PassResult pass = SyncPass(SyncSettings::FromEnvironment(), kAllFeeders, processes);
  if (!pass.stored) return Message(1, "storing the connections failed");
  if (pass.malformed) {
    std::string names;
    for (const FeederRun& run : pass.runs) {
      if (run.result.status != FeedStatus::kMalformed) continue;
      names += std::string(names.empty() ? "" : ", ") + SourceName(run.feeder) + " (" + run.result.error + ")";
    }
    return Message(1, "left as they were: " + names);
  }
  return 0;
}

int WatchCommand(int argc, char** argv, int index) {
  (void)argv;
  if (index < argc) return Message(2, "watch takes no arguments");
  const ProcFsProcessTable processes;
  return Watch(SyncSettings::FromEnvironment(), processes);
}

}  // namespace kalosync
