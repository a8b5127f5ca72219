// users and set_disabled: the user database read and stored through the library, so that its rule of
// the last enabled administrator and the export to the machine's services hold; answers carry names
// and flags, never a password hash.
#include <memory>
#include <vector>

#include "host/cgi/account_store.h"
#include "host/cgi/accounts_api.h"
#include "host/cgi/auth_api.h"
#include "host/cgi/cgi_errors.h"
#include "kalo/kalo_sys_admin.h"
#include "verbs.h"

namespace kalorootd {

namespace {

Json::Value UserJson(const KALO_USER& user) {
  Json::Value item(Json::objectValue);
  item["name"] = user.name;
  item["admin"] = user.is_admin != 0;
  item["disabled"] = user.disabled != 0;
  return item;
}

void AddUser(const KALO_USER* user, void* out) { static_cast<Json::Value*>(out)->append(UserJson(*user)); }

struct UserFree {
  void operator()(KALO_USER* user) const { KALOUserFree(user); }
};

}  // namespace

void ServeUsers(const ServiceContext&, const Json::Value& request, const kalocgi::Caller*,
                Json::Value* answer) {
  Json::Value users(Json::arrayValue);
  const Json::Value* names = Member(request, "names");
  if (names == nullptr) {
    if (KALOUserEnum(AddUser, &users) < 0) return AnswerCode(answer, kalocgi::kErrorFailed);
  } else {
    if (!names->isArray()) return AnswerCode(answer, kCodeBadRequest);
    for (const Json::Value& name : *names) {
      if (!name.isString()) return AnswerCode(answer, kCodeBadRequest);
      KALO_USER* record = nullptr;
      // An implausible name is in no database; the library is not asked about it.
      if (kalocgi::IsPlausibleAccount(name.asString()) && KALOUserGet(name.asCString(), &record) < 0)
        return AnswerCode(answer, kalocgi::kErrorFailed);
      const std::unique_ptr<KALO_USER, UserFree> held(record);
      users.append(record != nullptr ? UserJson(*record) : Json::Value());
    }
  }
  AnswerCode(answer, kCodeDone);
  (*answer)["users"] = users;
}

void ServeSetDisabled(const ServiceContext&, const Json::Value& request, const kalocgi::Caller*,
                      Json::Value* answer) {
  const Json::Value* users = Member(request, "users");
  if (users == nullptr || !users->isArray() || users->empty()) return AnswerCode(answer, kCodeBadRequest);
  if (users->size() > kalocgi::kMaxAccountNames) return AnswerCode(answer, kalocgi::kErrorBadParameter);
  std::vector<kalocgi::DisabledFlag> flags;
  for (const Json::Value& user : *users) {
    kalocgi::DisabledFlag flag;
    if (!user.isObject() || !TextMember(user, "name", &flag.name) || !user["disabled"].isBool())
      return AnswerCode(answer, kCodeBadRequest);
    if (!kalocgi::IsPlausibleAccount(flag.name)) return AnswerCode(answer, kalocgi::kErrorBadParameter);
    flag.disabled = user["disabled"].asBool();
    flags.push_back(flag);
  }
  AnswerCode(answer, kalocgi::StoreDisabledFlags(flags));
}

}  // namespace kalorootd
