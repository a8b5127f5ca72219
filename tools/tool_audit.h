// The audit line of a tool's action: the caller is the Unix user running the tool, the client "local",
// and the tool's name stands for both the front end and the API.
#pragma once

#include <json/value.h>

#include <string>

namespace kalotools {

// Writes the line of command with the parameters in asked (an object; never a password) and code (0 for
// success, else the library's error code or the exit code). A line that cannot be written is told on
// stderr, naming the trail and whether the action itself was done, and the result is false: an action
// that leaves no trace must not pass for a clean one (see ExitAfterAudit).
// caller, when not empty, names who acted instead of the Unix user (kaloctl's --as administrator);
// ended is the number of connections the action ended, -1 for an action that ends none.
[[nodiscard]] bool AuditToolAction(const char* program, const char* command, const Json::Value& asked,
                                   int code, int ended = -1, const std::string& caller = std::string());

// The exit code of an action whose audit line was or was not written: a failed write turns success
// into kExitRefused and leaves any other code as it was.
int ExitAfterAudit(int exit_code, bool audited);

// The code of a failed action for its audit line: the library's error when it set one, else exit_code.
int FailureCode(int exit_code);

}  // namespace kalotools
