// The records are held until KALOUserSet has stored them, then freed however the call ends.
#include "host/cgi/account_store.h"

#include <memory>

#include "host/cgi/accounts_api.h"
#include "host/cgi/cgi_errors.h"
#include "host/host_log.h"
#include "kalo/kalo_sys_admin.h"

namespace kalocgi {

namespace {

// Frees a record through the library's own KALOUserFree, so each early return below releases the
// records read so far.
struct UserFree {
  void operator()(KALO_USER* user) const { KALOUserFree(user); }
};

}  // namespace

int StoreDisabledFlags(const std::vector<DisabledFlag>& flags) {
  std::vector<std::unique_ptr<KALO_USER, UserFree>> held;
  std::vector<KALO_USER*> records;
  std::vector<char*> name_list;
  for (const DisabledFlag& flag : flags) {
    const std::string& name = flag.name;
    KALO_USER* record = nullptr;
    if (KALOUserGet(name.c_str(), &record) < 0) {
      KALO_HOST_LOG("Fail to read the user database (error %d)", ORVEXErrGet());
      return kErrorFailed;
    }
    // A successful read that yields no record means an unknown account. Nothing is stored yet, so
    // one missing name leaves every account as it was.
    if (record == nullptr) return kErrorNoSuchUser;
    held.emplace_back(record);
    record->disabled = flag.disabled ? 1 : 0;
    records.push_back(record);
    // Points into the caller's flags, since name is a reference; a copy local to the loop would
    // dangle before KALOUserSet reads it.
    name_list.push_back(const_cast<char*>(name.c_str()));
  }
  ORVEX_MRESULT* result = ORVEXMResultAlloc();
  if (result == nullptr) return kErrorFailed;
  const int stored = KALOUserSet(name_list.data(), records.data(), static_cast<int>(records.size()), &result);
  int error = ORVEXErrGet();
  // A nonzero code in the result takes precedence over the general error, and must be copied
  // before the result is freed. The call gets the pointer's address, hence the null test.
  if (result != nullptr && result->error_code != 0) error = result->error_code;
  ORVEXMResultFree(result);
  if (stored >= 0) return 0;
  if (error == ORVEX_ERR_LAST_ADMIN) return kErrorLastAdmin;
  if (error == ORVEX_ERR_NO_USER) return kErrorNoSuchUser;
  KALO_HOST_LOG("Fail to store the accounts (error %d)", error);
  return kErrorFailed;
}

}  // namespace kalocgi
