// Running a test inside a mount namespace of its own (unshare --mount --propagation private), for tests
// that need the machine's accounts, NSS, PAM or Samba files changed: there the test binds copies over
// them, and the machine's own files are never written. The test runs again as a child of unshare with
// a filter for itself; its mounts end with it.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace synctest {

enum class MountNamespaceRun {
  kInside,       // this is the run inside the namespace: go on with the test
  kPassed,       // the run inside passed
  kFailed,       // the run inside failed (reported as a failure here)
  kSkipped,      // the run inside skipped itself (*detail says why)
  kUnavailable,  // no namespace can be made here (*detail says why)
};

MountNamespaceRun RunInOwnMountNamespace(std::string* detail);

// True in the run inside: this process's mount namespace is another than the outer run's.
bool InOwnMountNamespace();

}  // namespace synctest

// Opens a test body: the test goes on only inside its own mount namespace.
#define KALO_RUN_IN_OWN_MOUNT_NAMESPACE()                                  \
  do {                                                                     \
    std::string mount_namespace_detail;                                    \
    switch (::synctest::RunInOwnMountNamespace(&mount_namespace_detail)) { \
      case ::synctest::MountNamespaceRun::kInside:                         \
        break;                                                             \
      case ::synctest::MountNamespaceRun::kPassed:                         \
      case ::synctest::MountNamespaceRun::kFailed:                         \
        return;                                                            \
      case ::synctest::MountNamespaceRun::kSkipped:                        \
      case ::synctest::MountNamespaceRun::kUnavailable:                    \
        GTEST_SKIP() << mount_namespace_detail;                            \
    }                                                                      \
  } while (0)
