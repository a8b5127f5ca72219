// The tables of read-only calls and of audited parameters.
#include "call_policy.h"

namespace kalocgi {

namespace {

struct ReadOnlyCall {
  const char* api;
  const char* method;
};

// Both names are compared exactly, case included, so any other spelling of a listed call counts as
// one that changes state.
constexpr ReadOnlyCall kReadOnlyCalls[] = {
    {kAuthApi, "info"},
    {"KALO.Core.CurrentConnection", "list"},
    {"KALO.Core.CurrentConnection", "list_by_user"},
    {"KALO.Core.CurrentConnection", "download"},
    {"KALO.API.Accounts", "list"},
    {"KALO.API.Activity", "list"},
    {"KALO.API.ConnectionDetails", "get"},
    {"KALO.API.ConnectionDetails", "idle"},
};

struct AuditedCall {
  const char* api;
  const char* method;
  // Names of request parameters, not their values; a parameter left out here stays out of what
  // AuditedParams returns.
  std::vector<std::string> params;
  bool ends_connections;
};

// The login row names only "account", which keeps "passwd" out of the audited parameters. A call
// that ends connections needs true in its last field, as EndsConnections reads nothing else.
const AuditedCall kAuditedCalls[] = {
    {kAuthApi, "login", {"account"}, false},
    {"KALO.Core.CurrentConnection", "kick_connection", {"service_conn", "http_conn"}, true},
    {"KALO.Core.CurrentConnection", "disable_user", {"users"}, true},
    {"KALO.API.Accounts", "enable", {"users"}, false},
    {"KALO.API.Accounts", "disable", {"users"}, false},
};

}  // namespace

bool IsReadOnlyCall(const std::string& api, const std::string& method) {
  for (const ReadOnlyCall& call : kReadOnlyCalls) {
    if (api == call.api && method == call.method) return true;
  }
  return false;
}

// The first row that matches both names decides, and its list is returned as a copy, so a caller
// may change it without touching the table.
std::vector<std::string> AuditedParams(const std::string& api, const std::string& method) {
  for (const AuditedCall& call : kAuditedCalls) {
    if (api == call.api && method == call.method) return call.params;
  }
  return {};
}

bool EndsConnections(const std::string& api, const std::string& method) {
  for (const AuditedCall& call : kAuditedCalls) {
    if (api == call.api && method == call.method) return call.ends_connections;
  }
  return false;
}

}  // namespace kalocgi
