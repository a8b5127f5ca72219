// kaloctl history: the ended connections, newest first, read from the root's history as the History
// API reads it: an administrator sees everyone's (or one user's with --user), anyone else their own.
#pragma once

#include "api_calls.h"

namespace kaloctl {

// Parses the arguments after "history" (from index) and prints the table or the JSON items. Returns
// the exit code.
int HistoryCommand(int argc, char** argv, int index, const Caller& caller);

}  // namespace kaloctl
