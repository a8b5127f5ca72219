// The one table of the web API's calls, read by every front end (entry.cgi, kalo-webapi, kaloctl) and
// by the module's handlers: who may make a call, whether it changes state (it then must come by POST
// with the session's anti-forgery token and leaves an audit line), which of its parameters the audit
// line shows, and whether that line counts the connections it ended. A call that is not named here
// changes state, is open to administrators only and shows no parameter, so a method that a module
// adds later is guarded until it has its row.
#pragma once

#include <string>
#include <vector>

namespace kalo {

constexpr char kAuthApi[] = "KALO.API.Auth";
constexpr char kConnectionApi[] = "KALO.Core.CurrentConnection";
constexpr char kAccountsApi[] = "KALO.API.Accounts";
constexpr char kActivityApi[] = "KALO.API.Activity";
constexpr char kHistoryApi[] = "KALO.API.History";
constexpr char kDetailsApi[] = "KALO.API.ConnectionDetails";

enum class Who {
  kAnyone,  // no session needed: the login itself
  kUsers,   // every logged-in user
  kAdmins,  // administrators only
};

// The columns' values, so that each row reads as a sentence.
constexpr bool kChanges = true;
constexpr bool kReads = false;
constexpr bool kEnds = true;
constexpr bool kKeeps = false;

constexpr int kMaxAuditedParams = 2;

struct CallRule {
  const char* api;
  const char* method;
  Who who;
  bool changes_state;
  const char* audited[kMaxAuditedParams];  // nullptr past the last
  bool ends_connections;
};

// clang-format off
inline constexpr CallRule kCallRules[] = {
    // api            method             who           state      audited parameters             ended
    {kAuthApi,        "login",           Who::kAnyone, kChanges, {"account"},                    kKeeps},
    {kAuthApi,        "logout",          Who::kUsers,  kChanges, {},                             kKeeps},
    {kAuthApi,        "info",            Who::kUsers,  kReads,   {},                             kKeeps},
    {kConnectionApi,  "list",            Who::kAdmins, kReads,   {},                             kKeeps},
    {kConnectionApi,  "list_by_user",    Who::kUsers,  kReads,   {},                             kKeeps},
    {kConnectionApi,  "download",        Who::kAdmins, kReads,   {},                             kKeeps},
    {kConnectionApi,  "kick_connection", Who::kAdmins, kChanges, {"service_conn", "http_conn"},  kEnds},
    {kConnectionApi,  "disable_user",    Who::kAdmins, kChanges, {"users"},                      kEnds},
    {kAccountsApi,    "list",            Who::kAdmins, kReads,   {},                             kKeeps},
    {kAccountsApi,    "enable",          Who::kAdmins, kChanges, {"users"},                      kKeeps},
    {kAccountsApi,    "disable",         Who::kAdmins, kChanges, {"users"},                      kKeeps},
    {kActivityApi,    "list",            Who::kAdmins, kReads,   {},                             kKeeps},
    {kHistoryApi,     "list",            Who::kUsers,  kReads,   {},                             kKeeps},
    {kDetailsApi,     "get",             Who::kAdmins, kReads,   {},                             kKeeps},
    {kDetailsApi,     "idle",            Who::kAdmins, kReads,   {},                             kKeeps},
};
// clang-format on

// The rule of a call that has no row.
inline constexpr CallRule kUnnamedCall = {"", "", Who::kAdmins, kChanges, {}, kKeeps};

inline const CallRule& RuleOf(const std::string& api, const std::string& method) {
  for (const CallRule& rule : kCallRules) {
    if (api == rule.api && method == rule.method) return rule;
  }
  return kUnnamedCall;
}

// Whether a logged-in caller with these rights may make the call.
inline bool MayCall(const std::string& api, const std::string& method, bool is_admin) {
  return is_admin || RuleOf(api, method).who != Who::kAdmins;
}

inline bool IsReadOnlyCall(const std::string& api, const std::string& method) {
  return !RuleOf(api, method).changes_state;
}

// The parameters that the audit line of a call shows: what the call acts on. None for a call that is
// not named here, so an unknown parameter can never fill the log.
inline std::vector<std::string> AuditedParams(const std::string& api, const std::string& method) {
  std::vector<std::string> params;
  for (const char* param : RuleOf(api, method).audited) {
    if (param != nullptr) params.emplace_back(param);
  }
  return params;
}

// Whether the audit line of a call tells how many connections it ended.
inline bool EndsConnections(const std::string& api, const std::string& method) {
  return RuleOf(api, method).ends_connections;
}

}  // namespace kalo
