// The caller's rights from the user database; see user_rights.h.
#include "host/user_rights.h"

#include "kalo/kalo_sys.h"

namespace kalohost {

UserRights LookUpRights(const std::string& name, bool* is_admin) {
  KALO_USER* record = nullptr;
  if (KALOUserGet(name.c_str(), &record) < 0) return UserRights::kFailed;
  if (record == nullptr) return UserRights::kNoUser;
  const bool disabled = record->disabled != 0;
  *is_admin = record->is_admin != 0;
  KALOUserFree(record);
  return disabled ? UserRights::kDisabled : UserRights::kEnabled;
}

}  // namespace kalohost
