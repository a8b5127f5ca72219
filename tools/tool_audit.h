// The audit line of a tool's action: the caller is the Unix user running the tool, the client "local",
// and the tool's name stands for both the front end and the API.
#pragma once

#include <json/value.h>

#include <string>

namespace kalotools {

// Writes the line of command with the parameters in asked (an object; never a password) and code (0 for
// success, else the library's error code or the exit code). A failure is told on stderr, and changes
// nothing of the tool's own answer.
// caller, when not empty, names who acted instead of the Unix user (kaloctl's --as administrator);
// ended is the number of connections the action ended, -1 for an action that ends none.
void AuditToolAction(const char* program, const char* command, const Json::Value& asked, int code,
                     int ended = -1, const std::string& caller = std::string());

// The code of a failed action for its audit line: the library's error when it set one, else exit_code.
int FailureCode(int exit_code);

}  // namespace kalotools
