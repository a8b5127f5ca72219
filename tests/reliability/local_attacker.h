// Another user of the machine, simulated: a program run as nobody (uid and gid 65534, no groups) with
// setpriv, and the table of what such a user tries against a data root with a live admin session.
#pragma once

#include <string>
#include <vector>

#include "run_program.h"

namespace kalorel {

// Runs argv as nobody; the test must run as root.
kalotest::RunResult RunAsAttacker(const std::vector<std::string>& argv);

// One try of the attacker and whether it worked (exit code 0).
struct AttackOutcome {
  std::string label;
  bool allowed = false;
  bool expected_allowed = false;
};

// Tries everything on root, where session_id is a live session: listing the root (the one try that
// must work, so a refusal elsewhere is the modes' doing), listing the access-time folder and the lock
// folder, reading the session file and the session's token, and holding the session lock.
std::vector<AttackOutcome> AttackRoot(const std::string& root, const std::string& session_id);

// "label: refused, label: ALLOWED, ..." for a figures line.
std::string DescribeAttacks(const std::vector<AttackOutcome>& outcomes);

// The paths of a data root that must be the owner's only, with their modes, checked with lstat (a
// link is no folder or file of the mode). Empty when all match, else what differs.
std::string PrivateModeProblems(const std::string& root, const std::vector<std::string>& folders,
                                const std::vector<std::string>& files);

}  // namespace kalorel
