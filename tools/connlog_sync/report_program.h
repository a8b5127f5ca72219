// Running a status program such as smbstatus: found by name on PATH (or given as a path), started
// without a shell with its arguments as given, its output read up to a size limit and a deadline.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace kalosync {

// The executable that program names: itself when it holds a slash, else the first match in PATH's
// absolute folders. Returns an empty text when there is none.
std::string FindProgram(const std::string& program);

struct ProgramOutput {
  enum Status {
    kDone,      // the program ran to its end; exit_code holds its code (-1 when killed by a signal)
    kNotFound,  // there is no such program
    kFailed,    // it could not be run, said more than the limit or outlived the deadline; see error
  } status = kFailed;
  int exit_code = -1;
  std::string out;
  std::string error;
};

// Runs path with args, standard input and error on /dev/null. A program that writes more than
// max_bytes or runs longer than timeout_ms is killed.
ProgramOutput RunReportProgram(const std::string& path, const std::vector<std::string>& args,
                               size_t max_bytes, int timeout_ms);

}  // namespace kalosync
