// One table of the administration APIs, so the entry dispatches them in one place.
#include "host/cgi/admin_apis.h"

#include "host/cgi/accounts_api.h"
#include "host/cgi/activity_api.h"
#include "host/cgi/cgi_errors.h"
#include "host/cgi/details_api.h"
#include "host/cgi/history_api.h"
#include "kalo/call_rules.h"

namespace kalocgi {

// Version 2 of any API is refused here, whatever its method. History and Activity methods are
// named in this function itself, so a new one must be added here as well as in its Serve function.
bool IsAdminApiCall(const std::string& api, int version, const std::string& method) {
  if (version != 1) return false;
  if (api == kalo::kAccountsApi) return IsAccountsMethod(method);
  if (api == kalo::kDetailsApi) return IsDetailsMethod(method);
  if (api == kalo::kHistoryApi) return method == "list";
  return api == kalo::kActivityApi && method == "list";
}

// The version is not passed on, so only IsAdminApiCall checks it.
void ServeAdminApi(const std::string& api, const std::string& method, const FormFields& params,
                   const Caller& caller, const std::string& root, HostAnswer* answer) {
  if (api == kalo::kAccountsApi) return ServeAccounts(method, params, caller, answer);
  if (api == kalo::kActivityApi) return ServeActivity(method, params, caller, root, answer);
  if (api == kalo::kHistoryApi) return ServeHistory(method, params, caller, answer);
  if (api == kalo::kDetailsApi) return ServeDetails(method, params, caller, answer);
  // Reached only for an api outside the four, which IsAdminApiCall already turns down; it still
  // gives the caller an answer.
  AnswerError(answer, kErrorNoSuchMethod);
}

}  // namespace kalocgi
