// One table of the administration APIs, so the entry dispatches them in one place.
#include "admin_apis.h"

#include "accounts_api.h"
#include "activity_api.h"
#include "cgi_errors.h"
#include "details_api.h"

namespace kalocgi {

bool IsAdminApiCall(const std::string& api, int version, const std::string& method) {
  if (version != 1) return false;
  if (api == kAccountsApi) return IsAccountsMethod(method);
  if (api == kDetailsApi) return IsDetailsMethod(method);
  return api == kActivityApi && method == "list";
}

void ServeAdminApi(const std::string& api, const std::string& method, const FormFields& params,
                   const Caller& caller, const std::string& root, HostAnswer* answer) {
  if (api == kAccountsApi) return ServeAccounts(method, params, caller, answer);
  if (api == kActivityApi) return ServeActivity(method, params, caller, root, answer);
  if (api == kDetailsApi) return ServeDetails(method, params, caller, answer);
  AnswerError(answer, kErrorNoSuchMethod);
}

}  // namespace kalocgi
