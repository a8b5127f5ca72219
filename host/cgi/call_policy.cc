// The table of read-only calls.
#include "call_policy.h"

namespace kalocgi {

namespace {

struct ReadOnlyCall {
  const char* api;
  const char* method;
};

constexpr ReadOnlyCall kReadOnlyCalls[] = {
    {kAuthApi, "info"},
    {"KALO.Core.CurrentConnection", "list"},
    {"KALO.Core.CurrentConnection", "list_by_user"},
    {"KALO.Core.CurrentConnection", "download"},
};

}  // namespace

bool IsReadOnlyCall(const std::string& api, const std::string& method) {
  for (const ReadOnlyCall& call : kReadOnlyCalls) {
    if (api == call.api && method == call.method) return true;
  }
  return false;
}

}  // namespace kalocgi
