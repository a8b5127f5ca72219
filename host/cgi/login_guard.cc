// One row of login_failures per (key, client): the key is "=" and the account for the account's count
// and "*" for the address's count over all accounts, so the two can never meet. Rows idle for a day
// are forgotten, and the table is held to kMaxRows by dropping the oldest rows that lock nothing.
#include "host/cgi/login_guard.h"

#include <time.h>

#include "host/cgi/cgi_state_db.h"
#include "host/host_log.h"

namespace kalocgi {

namespace {

constexpr size_t kMaxKeyText = 65;
constexpr long long kForgetSeconds = 24 * 3600;
constexpr long long kMaxLockoutSeconds = 24 * 3600;
constexpr int kMaxDoublings = 6;
constexpr long long kMaxRows = 20000;
constexpr long long kAddressFactor = 10;

struct FailureRow {
  long long failures = 0;
  long long locked_until = 0;
  long long lockouts = 0;
};

bool ReadRow(const StateDb& db, const std::string& key, const std::string& client, FailureRow* row) {
  StateQuery query(
      db, "SELECT failures, locked_until, lockouts FROM login_failures WHERE account=?1 AND client=?2");
  query.Bind(1, key).Bind(2, client);
  *row = FailureRow();
  if (query.Step()) {
    row->failures = query.Number(0);
    row->locked_until = query.Number(1);
    row->lockouts = query.Number(2);
  }
  return query.ok();
}

bool WriteRow(const StateDb& db, const std::string& key, const std::string& client, const FailureRow& row,
              long long now) {
  StateQuery query(db,
                   "INSERT OR REPLACE INTO login_failures(account, client, failures, locked_until, lockouts,"
                   " last_failure) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  query.Bind(1, key).Bind(2, client).Bind(3, row.failures).Bind(4, row.locked_until).Bind(5, row.lockouts);
  query.Bind(6, now).Step();
  return query.ok();
}

bool Forget(const StateDb& db, long long now) {
  StateQuery old(db, "DELETE FROM login_failures WHERE last_failure < ?1 AND locked_until <= ?2");
  old.Bind(1, now - kForgetSeconds).Bind(2, now).Step();
  StateQuery excess(db,
                    "DELETE FROM login_failures WHERE rowid IN (SELECT rowid FROM login_failures"
                    " WHERE locked_until <= ?1 ORDER BY last_failure LIMIT"
                    " max(0, (SELECT count(*) FROM login_failures) - ?2))");
  excess.Bind(1, now).Bind(2, kMaxRows).Step();
  return old.ok() && excess.ok();
}

long long LockoutSeconds(long long first, long long lockouts) {
  long long seconds = first;
  for (long long i = 0; i < lockouts && i < kMaxDoublings && seconds < kMaxLockoutSeconds; ++i) seconds *= 2;
  return seconds < kMaxLockoutSeconds ? seconds : kMaxLockoutSeconds;
}

// Counts one more attempt on row; true when it reaches limit, which starts the next lock-out.
bool CountAttempt(FailureRow* row, long long limit, long long first_lockout, long long now,
                  long long* lockout_seconds) {
  if (row->failures >= limit) {  // the last lock-out is over: a new round
    row->failures = 0;
    row->locked_until = 0;
  }
  if (++row->failures < limit) return false;
  *lockout_seconds = LockoutSeconds(first_lockout, row->lockouts);
  row->locked_until = now + *lockout_seconds;
  ++row->lockouts;
  return true;
}

}  // namespace

LoginGuard::LoginGuard(const std::string& root, const CgiSettings& settings)
    : root_(root), settings_(settings) {}

LoginAdmission LoginGuard::Admit(const std::string& account, const std::string& client) {
  account_key_ = "=" + account.substr(0, kMaxKeyText);
  address_key_ = "*";
  client_ = client.substr(0, kMaxKeyText);
  lockout_ = Json::Value();
  StateDb db(root_);
  if (!db.Begin()) return LoginAdmission::kFailed;
  const long long now = static_cast<long long>(time(nullptr));
  FailureRow by_account, by_address;
  if (!Forget(db, now) || !ReadRow(db, account_key_, client_, &by_account) ||
      !ReadRow(db, address_key_, client_, &by_address)) {
    return LoginAdmission::kFailed;
  }
  if (by_account.locked_until > now || by_address.locked_until > now) return LoginAdmission::kRefused;
  long long seconds = 0;
  if (CountAttempt(&by_address, settings_.login_failures * kAddressFactor, settings_.lockout_seconds, now,
                   &seconds)) {
    lockout_["seconds"] = static_cast<Json::Int64>(seconds);
    lockout_["scope"] = "address";
  }
  if (CountAttempt(&by_account, settings_.login_failures, settings_.lockout_seconds, now, &seconds)) {
    lockout_["seconds"] = static_cast<Json::Int64>(seconds);
    lockout_["scope"] = "account";
  }
  if (!WriteRow(db, account_key_, client_, by_account, now) ||
      !WriteRow(db, address_key_, client_, by_address, now) || !db.Commit()) {
    return LoginAdmission::kFailed;
  }
  return LoginAdmission::kAdmitted;
}

Json::Value LoginGuard::Failed() const { return lockout_; }

void LoginGuard::Succeeded() const {
  StateDb db(root_);
  if (!db.Begin()) return;
  StateQuery account(db, "DELETE FROM login_failures WHERE account=?1 AND client=?2");
  account.Bind(1, account_key_).Bind(2, client_).Step();
  // The attempt was counted for the address too; a right password is no guess. A lock-out that this
  // very attempt started is taken back with it.
  const bool started_here = lockout_.isObject() && lockout_["scope"].asString() == "address";
  StateQuery address(db,
                     "UPDATE login_failures SET failures = max(failures - 1, 0),"
                     " locked_until = CASE WHEN ?3 THEN 0 ELSE locked_until END,"
                     " lockouts = CASE WHEN ?3 THEN max(lockouts - 1, 0) ELSE lockouts END"
                     " WHERE account=?1 AND client=?2");
  address.Bind(1, address_key_).Bind(2, client_).Bind(3, started_here ? 1LL : 0LL).Step();
  if (!account.ok() || !address.ok() || !db.Commit()) {
    KALO_HOST_LOG("Fail to clear the failed logins of an account");
  }
}

}  // namespace kalocgi
