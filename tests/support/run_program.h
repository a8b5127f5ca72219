// Running a program to its end: arguments, optional standard input and environment changes in; exit
// code, standard output and standard error out.
#pragma once

#include <string>
#include <vector>

#include "spawn.h"

namespace kalotest {

struct RunOptions {
  std::string stdin_text;      // written to the program's standard input, which is then closed
  std::vector<EnvChange> env;  // changes to the test's environment
  int timeout_seconds = 120;   // a safety bound only: a program still running then is killed
};

struct RunResult {
  bool started = false;
  int exit_code = -1;   // -1 when the program did not exit normally
  int term_signal = 0;  // the signal that ended it, 0 for none
  bool timed_out = false;
  std::string out;
  std::string err;

  // A one-line summary for failure messages.
  std::string Describe() const;
};

// Runs argv[0] (a path) with argv and waits for it; never uses a shell.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = RunOptions());

// Milliseconds of the monotonic clock, for a test's deadlines.
long long NowMs();

}  // namespace kalotest
