// Starting a program as a child process without a shell: its arguments as given, the test's
// environment with some names set or removed, and chosen descriptors handed to it.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace kalotest {

// Names to set (name, value) in the child's environment; an empty-valued entry with unset true
// removes the name instead.
struct EnvChange {
  std::string name;
  std::string value;
  bool unset = false;
};

// A descriptor of the parent that the child gets as number child_fd. Mappings are applied in order, so
// a parent_fd must not be the child_fd of an earlier mapping.
struct FdMapping {
  int parent_fd;
  int child_fd;
};

// Forks and executes argv[0] (a path) with argv. In the child, signals are unblocked and SIGPIPE is
// back to its default. Returns the child's pid, or -1 with the reason in *error (also when the
// program could not be executed).
pid_t SpawnProgram(const std::vector<std::string>& argv, const std::vector<EnvChange>& env,
                   const std::vector<FdMapping>& fds, std::string* error);

}  // namespace kalotest
