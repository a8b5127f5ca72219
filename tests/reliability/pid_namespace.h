// Running a test inside a PID namespace of its own (unshare --pid --fork --mount-proc), for tests that
// could signal many processes if the code under test failed: there, even kill(-1, ...) reaches only
// the test's own processes. The test runs again as process 1 of the new namespace, which ends every
// process left in it when it exits. As process 1 it receives only signals it has a handler for.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kalorel {

enum class PidNamespaceRun {
  kInside,       // this is the run inside the namespace: go on with the test
  kPassed,       // the run inside passed
  kFailed,       // the run inside failed (reported as a failure here)
  kSkipped,      // the run inside skipped itself (*detail says why)
  kUnavailable,  // no namespace can be made here (*detail says why)
};

PidNamespaceRun RunInOwnPidNamespace(std::string* detail);

}  // namespace kalorel

// Opens a test body: the test goes on only inside its own PID namespace.
#define KALO_RUN_IN_OWN_PID_NAMESPACE()                               \
  do {                                                                \
    std::string pid_namespace_detail;                                 \
    switch (::kalorel::RunInOwnPidNamespace(&pid_namespace_detail)) { \
      case ::kalorel::PidNamespaceRun::kInside:                       \
        break;                                                        \
      case ::kalorel::PidNamespaceRun::kPassed:                       \
      case ::kalorel::PidNamespaceRun::kFailed:                       \
        return;                                                       \
      case ::kalorel::PidNamespaceRun::kSkipped:                      \
      case ::kalorel::PidNamespaceRun::kUnavailable:                  \
        GTEST_SKIP() << pid_namespace_detail;                         \
    }                                                                 \
  } while (0)
