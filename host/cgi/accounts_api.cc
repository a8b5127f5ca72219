// Accounts are read with KALOUserEnum and changed with KALOUserGet and one KALOUserSet, whose own
// check refuses to leave the system without an enabled administrator; nothing here repeats that rule.
#include "accounts_api.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "auth_api.h"
#include "cgi_errors.h"
#include "host_log.h"
#include "kalo/kalo_sys_admin.h"
#include "param_value.h"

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

struct UserFree {
  void operator()(KALO_USER* user) const { KALOUserFree(user); }
};

// Stores every named account as disabled or enabled in one transaction; the answer's code on failure.
int StoreDisabled(const std::vector<std::string>& names, bool disabled) {
  std::vector<std::unique_ptr<KALO_USER, UserFree>> held;
  std::vector<KALO_USER*> records;
  std::vector<char*> name_list;
  for (const std::string& name : names) {
    KALO_USER* record = nullptr;
    if (KALOUserGet(name.c_str(), &record) < 0) {
      KALO_HOST_LOG("Fail to read the user database (error %d)", ORVEXErrGet());
      return kErrorFailed;
    }
    if (record == nullptr) return kErrorNoSuchUser;
    held.emplace_back(record);
    record->disabled = disabled ? 1 : 0;
    records.push_back(record);
    name_list.push_back(const_cast<char*>(name.c_str()));
  }
  ORVEX_MRESULT* result = ORVEXMResultAlloc();
  if (result == nullptr) return kErrorFailed;
  const int stored = KALOUserSet(name_list.data(), records.data(), static_cast<int>(records.size()), &result);
  int error = ORVEXErrGet();
  if (result != nullptr && result->error_code != 0) error = result->error_code;
  ORVEXMResultFree(result);
  if (stored >= 0) return 0;
  if (error == ORVEX_ERR_LAST_ADMIN) return kErrorLastAdmin;
  if (error == ORVEX_ERR_NO_USER) return kErrorNoSuchUser;
  KALO_HOST_LOG("Fail to store the accounts (error %d)", error);
  return kErrorFailed;
}

void SetDisabled(const FormFields& params, bool disabled, HostAnswer* answer) {
  std::vector<std::string> names;
  if (!ReadNames(params, &names)) return AnswerError(answer, kErrorBadParameter);
  const int code = StoreDisabled(names, disabled);
  if (code != 0) return AnswerError(answer, code);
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
  if (!caller.is_admin) return AnswerError(answer, kErrorNotAdmin);
  if (method == "list") return List(answer);
  if (method == "enable") return SetDisabled(params, false, answer);
  if (method == "disable") return SetDisabled(params, true, answer);
  AnswerError(answer, kErrorNoSuchMethod);
}

}  // namespace kalocgi
