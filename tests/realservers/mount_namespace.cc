// The run inside is this program again with a filter for the current test and KALO_OWN_MOUNT_NAMESPACE
// set to the outer run's pid; it knows itself by that variable naming a process of another mount
// namespace than its own.
#include "mount_namespace.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <iostream>
#include <vector>

#include "run_program.h"

namespace synctest {

namespace {

constexpr char kMarker[] = "KALO_OWN_MOUNT_NAMESPACE";

std::string SelfPath() {
  char path[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from the returned length. A failed
  // call returns -1 and gives an empty path.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// True when this process is in another mount namespace than its parent's named one.
bool InOtherNamespaceThan(const std::string& pid) {
  // The zeroed buffers, read one byte short, supply the NUL that readlink leaves out.
  char mine[64] = {0}, theirs[64] = {0};
  const std::string other = "/proc/" + pid + "/ns/mnt";
  if (readlink("/proc/self/ns/mnt", mine, sizeof(mine) - 1) <= 0) return false;
  // A process that is gone or may not be looked at counts as no other namespace, so the caller is
  // taken for the outer run.
  if (readlink(other.c_str(), theirs, sizeof(theirs) - 1) <= 0) return false;
  return std::string(mine) != std::string(theirs);
}

}  // namespace

bool InOwnMountNamespace() {
  const char* marker = getenv(kMarker);
  // The variable alone proves nothing: one inherited from a process of the same namespace gives
  // false here.
  return marker != nullptr && InOtherNamespaceThan(marker);
}

MountNamespaceRun RunInOwnMountNamespace(std::string* detail, bool network) {
  // This must come first, or the run inside would start yet another run of itself.
  if (InOwnMountNamespace()) return MountNamespaceRun::kInside;

  std::string unshare;
  for (const char* path : {"/usr/bin/unshare", "/bin/unshare"}) {
    // There is no break, so /bin/unshare wins when both paths are executable.
    if (access(path, X_OK) == 0) unshare = path;
  }
  if (unshare.empty()) {
    *detail = "unshare (util-linux) is not installed";
    return MountNamespaceRun::kUnavailable;
  }
  std::vector<std::string> prefix = {unshare, "--mount", "--propagation", "private"};
  if (network) prefix.insert(prefix.begin() + 1, "--net");
  std::vector<std::string> probe = prefix;
  probe.push_back("/bin/true");
  // A trial with /bin/true tells a machine that allows no namespace from a test that fails inside
  // one.
  const kalotest::RunResult probed = kalotest::RunProgram(probe);
  if (probed.exit_code != 0) {
    *detail = std::string("no mount ") + (network ? "and network " : "") +
              "namespace can be made here (needs root or CAP_SYS_ADMIN): " + probed.Describe();
    return MountNamespaceRun::kUnavailable;
  }

  // current_test_info() is null outside a running test, so this function must be called from a
  // test's body.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> argv = prefix;
  argv.push_back(SelfPath());
  argv.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
  kalotest::RunOptions options;
  options.env = {{kMarker, std::to_string(getpid())}};
  options.timeout_seconds = 280;
  const kalotest::RunResult run = kalotest::RunProgram(argv, options);
  std::cout << run.out << run.err;
  if (run.exit_code != 0) {
    ADD_FAILURE() << "the run in its own mount namespace failed: " << run.Describe();
    return MountNamespaceRun::kFailed;
  }
  // gtest exits with 0 for a skipped test too, so only its output tells a skip from a pass.
  const size_t skipped = run.out.find("[  SKIPPED ]");
  if (skipped != std::string::npos) {
    *detail = "skipped in its own mount namespace: " +
              run.out.substr(skipped, run.out.find('\n', skipped) - skipped);
    return MountNamespaceRun::kSkipped;
  }
  return MountNamespaceRun::kPassed;
}

}  // namespace synctest
