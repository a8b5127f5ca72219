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

// With network, the run inside also has a network namespace of its own (only a loopback, down), for
// servers that listen on their fixed ports.
MountNamespaceRun RunInOwnMountNamespace(std::string* detail, bool network = false);

// True in the run inside: this process's mount namespace is another than the outer run's.
bool InOwnMountNamespace();

}  // namespace synctest

// Opens a test body: the test goes on only inside its own mount namespace (and network namespace).
#define KALO_RUN_IN_OWN_MOUNT_NAMESPACE() KALO_RUN_IN_OWN_NAMESPACES(false)
#define KALO_RUN_IN_OWN_MOUNT_AND_NETWORK_NAMESPACE() KALO_RUN_IN_OWN_NAMESPACES(true)
#define KALO_RUN_IN_OWN_NAMESPACES(network)                                         \
  do {                                                                              \
    std::string mount_namespace_detail;                                             \
    switch (::synctest::RunInOwnMountNamespace(&mount_namespace_detail, network)) { \
      case ::synctest::MountNamespaceRun::kInside:                                  \
        break;                                                                      \
      case ::synctest::MountNamespaceRun::kPassed:                                  \
      case ::synctest::MountNamespaceRun::kFailed:                                  \
        return;                                                                     \
      case ::synctest::MountNamespaceRun::kSkipped:                                 \
      case ::synctest::MountNamespaceRun::kUnavailable:                             \
        GTEST_SKIP() << mount_namespace_detail;                                     \
    }                                                                               \
  } while (0)
