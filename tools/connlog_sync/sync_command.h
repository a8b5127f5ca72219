// The sync and watch commands of kalo-connlog:
//   kalo-connlog [--root DIR] sync    one pass: the log holds exactly the connections the feeders see
//   kalo-connlog [--root DIR] watch   keeps it so until SIGINT or SIGTERM
#pragma once

namespace kalosync {

// index is the first argument after the command; neither takes any. Both return the tool's exit code.
int SyncCommand(int argc, int index);
int WatchCommand(int argc, int index);

}  // namespace kalosync
