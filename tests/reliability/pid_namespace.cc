// The run inside is this program again with a filter for the current test and KALO_OWN_PID_NAMESPACE
// set; it knows itself by that variable and by being process 1.
#include "pid_namespace.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <iostream>

#include "run_program.h"

namespace kalorel {

namespace {

// Starts the current test a second time under unshare and turns the result of that run into a
// PidNamespaceRun. The outer process first probes which form of unshare works, then runs its own
// executable with that prefix, copies the output to its own and reads the exit code and text. The
// inner process enters the same function, is recognised at the top and returns at once, so the
// test body goes on there.
constexpr char kMarker[] = "KALO_OWN_PID_NAMESPACE";

std::string UnsharePath() {
  for (const char* path : {"/usr/bin/unshare", "/bin/unshare"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return std::string();
}

std::string SelfPath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

PidNamespaceRun RunInOwnPidNamespace(std::string* detail) {
  const char* marker = getenv(kMarker);
  // Both conditions are needed: a child of the inner run inherits the variable but is not process
  // 1, and a program may be process 1 without the variable.
  if (marker != nullptr && strcmp(marker, "1") == 0 && getpid() == 1) return PidNamespaceRun::kInside;

  const std::string unshare = UnsharePath();
  if (unshare.empty()) {
    *detail = "unshare (util-linux) is not installed";
    return PidNamespaceRun::kUnavailable;
  }
  // As root the namespace is made directly; otherwise inside a user namespace of its own, where the
  // kernel allows that to users.
  std::vector<std::string> prefix;
  std::string refusal;
  for (const bool as_user : {false, true}) {
    std::vector<std::string> candidate = {unshare, "--pid", "--fork", "--mount-proc"};
    if (as_user) candidate.insert(candidate.begin() + 1, {"--user", "--map-root-user"});
    std::vector<std::string> probe = candidate;
    probe.push_back("/bin/true");
    // Probing with /bin/true first keeps a refused namespace, which gives kUnavailable, apart from
    // a failing test, which gives kFailed.
    const kalotest::RunResult probed = kalotest::RunProgram(probe);
    if (probed.exit_code == 0) {
      prefix = candidate;
      break;
    }
    refusal = probed.err;
  }
  if (prefix.empty()) {
    *detail = "no PID namespace can be made here (needs root, CAP_SYS_ADMIN or user namespaces): " + refusal;
    return PidNamespaceRun::kUnavailable;
  }

  // Set only while a test runs, so this function must be called from a test body.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> argv = prefix;
  argv.push_back(SelfPath());
  argv.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
  kalotest::RunOptions options;
  options.env = {{kMarker, "1"}};
  options.timeout_seconds = 280;
  const kalotest::RunResult run = kalotest::RunProgram(argv, options);
  std::cout << run.out;
  if (run.exit_code != 0) {
    ADD_FAILURE() << "the run in its own PID namespace failed: " << run.Describe();
    return PidNamespaceRun::kFailed;
  }
  // A skipped test still exits with 0, so only the output tells it from a passed one. The detail
  // is the text from the first such mark to the end of its line.
  const size_t skipped = run.out.find("[  SKIPPED ]");
  if (skipped != std::string::npos) {
    *detail =
        "skipped in its own PID namespace: " + run.out.substr(skipped, run.out.find('\n', skipped) - skipped);
    return PidNamespaceRun::kSkipped;
  }
  return PidNamespaceRun::kPassed;
}

}  // namespace kalorel
