// Accounts are read with KALOUserEnum and changed through StoreDisabledFlags, whose KALOUserSet refuses
// to leave the system without an enabled administrator; nothing here repeats that rule. Disabling
// ends the accounts' web sessions too.
#include "host/cgi/accounts_api.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "host/cgi/account_store.h"
#include "host/cgi/auth_api.h"
#include "host/cgi/cgi_errors.h"
#include "host/cgi/session_store.h"
#include "host/host_log.h"
#include "host/param_value.h"
#include "kalo/call_rules.h"
#include "kalo/kalo_history.h"
#include "kalo/kalo_sys.h"
#include "kalo/kalo_sys_admin.h"

namespace kalocgi {

namespace {

constexpr int kErrorNotAdmin = 105;

void AddAccount(const KALO_USER* user, void* out) {
  Json::Value account(Json::objectValue);
  account["name"] = user->name;
  account["is_admin"] = user->is_admin != 0;
  account["disabled"] = user->disabled != 0;
  static_cast<Json::Value*>(out)->append(account);
}

void List(HostAnswer* answer) {
  Json::Value accounts(Json::arrayValue);
  if (KALOUserEnum(AddAccount, &accounts) < 0) {
    KALO_HOST_LOG("Fail to read the user database (error %d)", ORVEXErrGet());
    return AnswerError(answer, kErrorFailed);
  }
  Json::Value data(Json::objectValue);
  data["total"] = accounts.size();
  data["accounts"] = accounts;
  answer->response.SetSuccess(data);
}

// The names of "users", sorted and each once; false for anything but an array of 1 to
// kMaxAccountNames plausible account names.
bool ReadNames(const FormFields& params, std::vector<std::string>* names) {
  const auto param = params.find("users");
  if (param == params.end()) return false;
  const Json::Value users = kalohost::ParseParamValue(param->second);
  if (!users.isArray() || users.empty() || users.size() > kMaxAccountNames) return false;
  for (const Json::Value& user : users) {
    if (!user.isString() || !IsPlausibleAccount(user.asString())) return false;
    names->push_back(user.asString());
  }
  std::sort(names->begin(), names->end());
  names->erase(std::unique(names->begin(), names->end()), names->end());
  return true;
}

// A disabled account's web sessions end, so that enabling it again brings no old cookie back: in one
// rewrite of the session file, or through the root service (which ends them as a kick does), with
// the ids read from the file the web server may read.
bool EndWebSessions(const std::vector<std::string>& names, const std::string& by) {
  const std::set<std::string> users(names.begin(), names.end());
  const SessionStore store = SessionStore::ForRoot(KALORootDir());
  if (!KALORootServiceInUse()) return store.RemoveOfUsers(users, KALO_HISTORY_DISABLED, by) >= 0;
  std::vector<std::string> ids;
  if (!store.IdsOfUsers(users, &ids)) return false;
  if (ids.empty()) return true;
  std::vector<const char*> texts;
  for (const std::string& id : ids) texts.push_back(id.c_str());
  return KALOServiceEndWebSessionsAs(texts.data(), static_cast<int>(texts.size()), KALO_HISTORY_DISABLED) >=
         0;
}

void SetDisabled(const FormFields& params, bool disabled, const Caller& caller, HostAnswer* answer) {
  std::vector<std::string> names;
  if (!ReadNames(params, &names)) return AnswerError(answer, kErrorBadParameter);
  std::vector<DisabledFlag> flags;
  for (const std::string& name : names) flags.push_back({name, disabled});
  const int code = StoreDisabledFlags(flags);
  if (code != 0) return AnswerError(answer, code);
  // The flags are stored; disabling again ends what is left should this fail.
  if (disabled && !EndWebSessions(names, caller.session.user)) {
    KALO_HOST_LOG("Fail to end the web sessions of disabled accounts");
    return AnswerError(answer, kErrorFailed);
  }
  Json::Value data(Json::objectValue);
  data["users"] = Json::Value(Json::arrayValue);
  for (const std::string& name : names) data["users"].append(name);
  answer->response.SetSuccess(data);
}

}  // namespace

bool IsAccountsMethod(const std::string& method) {
  return method == "list" || method == "enable" || method == "disable";
}

void ServeAccounts(const std::string& method, const FormFields& params, const Caller& caller,
                   HostAnswer* answer) {
  if (!kalo::MayCall(kalo::kAccountsApi, method, caller.is_admin)) return AnswerError(answer, kErrorNotAdmin);
  if (method == "list") return List(answer);
  if (method == "enable") return SetDisabled(params, false, caller, answer);
  if (method == "disable") return SetDisabled(params, true, caller, answer);
  AnswerError(answer, kErrorNoSuchMethod);
}

}  // namespace kalocgi
