// The user database, SQLite at etc/users.db under the root: one row per user with its uid, admin and
// disabled flags and crypt password hash. Uses the SQLite C API (through db.h), always with bound
// parameters; a new database file gets mode 0600 since it holds password hashes; one user's row is read
// through a connection the process keeps (kept_db.h) and kept while the file is unchanged. Readers never
// create the file. The gid of a record is its uid (one private group per user); the reserved words are 0. A
// store refuses to take the last enabled administrator away: it is refused when the users had an enabled
// administrator before and would have none after; a database that has none already does not block other
// changes. Every change also brings the machine's accounts in line (account_sync.h) before it commits. In a
// web process that leaves privileged steps to the root service, KALOUserGet, KALOUserSet and KALOUserEnum ask
// it instead (users_service.h). Left out: renaming.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "account_sync.h"
#include "db.h"
#include "err.h"
#include "kept_db.h"
#include "password.h"
#include "root.h"
#include "users_service.h"
#include "utf8.h"

static_assert(offsetof(KALO_USER, disabled) == 28, "disabled is the eighth word");
static_assert(KALO_USER_NAME_MAX < sizeof(KALO_USER::name), "a record holds the longest name");

namespace {

using kalosys::Db;
using kalosys::Stmt;
using kalosys::Transaction;

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS users("
    " name TEXT PRIMARY KEY NOT NULL,"
    " uid INTEGER NOT NULL UNIQUE,"
    " admin INTEGER NOT NULL DEFAULT 0,"
    " disabled INTEGER NOT NULL DEFAULT 0,"
    " password TEXT NOT NULL DEFAULT '');";

// Room for the upper-cased form of the longest name (255 bytes, up to three times as long).
constexpr int kUpperBufferSize = 1024;
constexpr size_t kMaxHashSize = 512;

std::string UsersPath() { return kalosys::RootPath("etc/users.db"); }

// Names reach folders, HTML and JSON: no '/', no control characters, well-formed UTF-8, 1 to
// KALO_USER_NAME_MAX bytes (a longer one could never log in).
bool AcceptableName(const char* name) {
  size_t length = strlen(name);
  if (length == 0 || length > KALO_USER_NAME_MAX || !kalosys::IsValidUtf8(name, length)) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f || c == '/') return false;
  }
  return true;
}

// A crypt hash is printable ASCII without blanks or ':'; libcrypt judges the rest when it is used.
bool AcceptableHash(const char* hash) {
  size_t length = strlen(hash);
  if (length >= kMaxHashSize) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(hash[i]);
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  }
  return true;
}

int BindName(sqlite3_stmt* stmt, int index, const char* name) {
  int rc = sqlite3_bind_text(stmt, index, name, -1, SQLITE_STATIC);
  return rc == SQLITE_OK ? 0 : KALO_FAIL_DB(rc);
}

// Opens the database for a call that changes existing users only. Returns 1, 0 when there is no
// database, -1 on failure.
int OpenExisting(Db* db) { return kalosys::DbOpenWriteExisting(UsersPath(), kSchema, db); }

void FillUser(sqlite3_stmt* stmt, const char* name, KALO_USER* user) {
  memset(user, 0, sizeof(*user));
  user->uid = static_cast<unsigned int>(sqlite3_column_int64(stmt, 0));
  user->gid = user->uid;
  user->is_admin = sqlite3_column_int(stmt, 1) != 0;
  user->disabled = sqlite3_column_int(stmt, 2) != 0;
  strncpy(user->name, name, sizeof(user->name) - 1);
}

int CountEnabledAdmins(sqlite3* db, int* count) {
  Stmt stmt;
  if (stmt.Prepare(db, "SELECT count(*) FROM users WHERE admin != 0 AND disabled = 0") != 0) return -1;
  int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
  *count = sqlite3_column_int(stmt.get(), 0);
  return 0;
}

class SetOutcome {
 public:
  explicit SetOutcome(ORVEX_MRESULT** result) : result_(result != nullptr ? *result : nullptr) {
    if (result_ != nullptr) {
      result_->failed_index = -1;
      result_->error_code = ORVEX_ERR_NONE;
    }
  }
  // Records the failing record and the code that ORVEXErrGet now reports; returns -1.
  int Failed(int index) {
    if (result_ != nullptr) {
      result_->failed_index = index;
      result_->error_code = ORVEXErrGet();
    }
    return -1;
  }

 private:
  ORVEX_MRESULT* result_;
};

// Stores record's admin and disabled flags for the user name, through the statements select (admin,
// disabled of a name) and update (admin, disabled, name); *demotes tells that an enabled administrator
// stops being one. 0, or -1 with the error set (ORVEX_ERR_NO_USER for a name not held).
int StoreUser(sqlite3_stmt* select, sqlite3_stmt* update, const char* name, const KALO_USER& record,
              bool* demotes) {
  sqlite3_reset(select);
  if (BindName(select, 1, name) != 0) return -1;
  int rc = sqlite3_step(select);
  if (rc == SQLITE_DONE) return KALO_FAIL(ORVEX_ERR_NO_USER);
  if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
  const bool was_enabled_admin = sqlite3_column_int(select, 0) != 0 && sqlite3_column_int(select, 1) == 0;
  const int admin = record.is_admin != 0;
  const int disabled = record.disabled != 0;
  *demotes = was_enabled_admin && (!admin || disabled);
  sqlite3_reset(update);
  rc = sqlite3_bind_int(update, 1, admin);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(update, 2, disabled);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  if (BindName(update, 3, name) != 0) return -1;
  rc = sqlite3_step(update);
  return rc == SQLITE_DONE ? 0 : KALO_FAIL_DB(rc);
}

int StoreUsers(char** names, KALO_USER** records, int count, SetOutcome* outcome) {
  Db db;
  int opened = OpenExisting(&db);
  if (opened < 0) return outcome->Failed(-1);
  if (opened == 0) {
    KALO_FAIL(ORVEX_ERR_NO_USER);
    return outcome->Failed(0);
  }
  Transaction txn(db.get());
  kalosys::AccountSync sync;
  Stmt select, update;
  int admins_before = 0;
  if (txn.Begin() != 0 || sync.Begin(db.get()) != 0 || CountEnabledAdmins(db.get(), &admins_before) != 0 ||
      select.Prepare(db.get(), "SELECT admin, disabled FROM users WHERE name = ?") != 0 ||
      update.Prepare(db.get(), "UPDATE users SET admin = ?, disabled = ? WHERE name = ?") != 0) {
    return outcome->Failed(-1);
  }
  int first_demotion = -1;
  for (int i = 0; i < count; ++i) {
    bool demotes = false;
    if (StoreUser(select.get(), update.get(), names[i], *records[i], &demotes) != 0)
      return outcome->Failed(i);
    if (demotes && first_demotion < 0) first_demotion = i;
  }
  int admins_after = 0;
  if (CountEnabledAdmins(db.get(), &admins_after) != 0) return outcome->Failed(-1);
  if (admins_before > 0 && admins_after == 0) {
    KALO_FAIL(ORVEX_ERR_LAST_ADMIN);  // the transaction is rolled back on return
    return outcome->Failed(first_demotion);
  }
  // The machine's accounts follow before the commit, so a disabled user is locked out when this returns.
  if (sync.Apply(db.get()) != 0 || txn.Commit() != 0) return outcome->Failed(-1);
  sync.Finish();
  return 0;
}

// The listings match a user's own connections without regard to case, so a new name that equals an
// existing one but for case would see that user's connections. Returns 1 when taken, 0 when free, -1 on
// failure (error set).
int NameTakenIgnoringCase(sqlite3* db, const char* name) {
  char upper_name[kUpperBufferSize];
  char upper_other[kUpperBufferSize];
  if (ORVEXUnicodeUTF8StrUpper(name, upper_name, sizeof upper_name) < 0) return KALO_FAIL(ORVEX_ERR_INVALID);
  Stmt select;
  if (select.Prepare(db, "SELECT name FROM users") != 0) return -1;
  int rc;
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
    const char* other = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
    if (other != nullptr && ORVEXUnicodeUTF8StrUpper(other, upper_other, sizeof upper_other) >= 0 &&
        strcmp(upper_name, upper_other) == 0) {
      return 1;
    }
  }
  if (rc != SQLITE_DONE) return KALO_FAIL_DB(rc);
  return 0;
}

// password is the clear text of hash for Samba, or null when only the hash is known.
int InsertUser(const char* name, int is_admin, const char* hash, const char* password) {
  Db db;
  if (kalosys::DbOpenWrite(UsersPath(), 0600, kSchema, &db) != 0) return -1;
  Transaction txn(db.get());
  kalosys::AccountSync sync;
  if (txn.Begin() != 0 || sync.Begin(db.get()) != 0) return -1;
  // On an integrated root every user is an account of the machine, so the name must suit one.
  if (sync.integrated() &&
      (kalosys::AccountNameForm(name) != KALO_ACCOUNT_NAME_OK || sync.machine().names.count(name) != 0)) {
    return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  const int taken = NameTakenIgnoringCase(db.get(), name);
  if (taken != 0) return taken < 0 ? -1 : KALO_FAIL(ORVEX_ERR_INVALID);
  unsigned uid = 0;
  if (kalosys::PickAccountId(db.get(), sync.machine(), &uid) != 0) return -1;
  Stmt insert;
  if (insert.Prepare(db.get(),
                     "INSERT INTO users(name, uid, admin, disabled, password) VALUES(?, ?, ?, 0, ?)") != 0 ||
      BindName(insert.get(), 1, name) != 0 || BindName(insert.get(), 4, hash) != 0) {
    return -1;
  }
  if (password != nullptr) sync.GivePassword(name, password);
  int rc = sqlite3_bind_int64(insert.get(), 2, uid);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(insert.get(), 3, is_admin != 0);
  if (rc != SQLITE_OK) return KALO_FAIL_DB(rc);
  rc = sqlite3_step(insert.get());
  if ((rc & 0xff) == SQLITE_CONSTRAINT) return KALO_FAIL(ORVEX_ERR_INVALID);  // the user exists
  if (rc != SQLITE_DONE) return KALO_FAIL_DB(rc);
  if (sync.Apply(db.get()) != 0 || txn.Commit() != 0) return -1;
  sync.Finish();
  return 0;
}

// Reads the stored hash of name into *hash. Returns 1 when the user exists, 0 when not, -1 on failure.
int ReadHash(const char* name, std::string* hash) {
  Db db;
  int opened = kalosys::DbOpenRead(UsersPath(), &db);
  if (opened <= 0) return opened;
  Stmt select;
  if (select.Prepare(db.get(), "SELECT password FROM users WHERE name = ?") != 0 ||
      BindName(select.get(), 1, name) != 0) {
    return -1;
  }
  int rc = sqlite3_step(select.get());
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
  hash->assign(text != nullptr ? text : "");
  return 1;
}

// One user's row through the read connection the process keeps (kept_db.h), and the rows read kept while
// the database is unchanged, so that a long-lived process (the FastCGI host, which asks for the caller's
// rights on every call) takes no lock and reads no page to learn them again. Unchanged means: the same
// file at the path (device, inode, size, modification and change times to the nanosecond) holding the
// same file change counter, which SQLite moves at every commit of a rollback-journal database. The
// counter is read before and after a row is read, and the row kept only when both agree, so a commit
// that lands in between is never hidden: the very next call sees any right taken away or any user
// removed or disabled.
std::mutex get_user_mutex;
kalosys::KeptConnection* const get_user_connection = new kalosys::KeptConnection();

constexpr size_t kMostKeptUsers = 256;
constexpr off_t kChangeCounterOffset = 24;

struct KeptRight {
  bool found;
  KALO_USER user;
};

struct KeptRights {
  pid_t pid = 0;
  std::string path;
  struct stat file = {};
  int fd = -1;  // the file, for its change counter
  uint32_t counter = 0;
  std::map<std::string, KeptRight> users;

  void Forget() {
    // After a fork the descriptor is this process's own copy: closing it leaves the parent's alone.
    if (fd >= 0) close(fd);
    fd = -1;
    users.clear();
  }
};

KeptRights* const kept_rights = new KeptRights();

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool ReadCounter(int fd, uint32_t* counter) {
  unsigned char bytes[4];
  if (pread(fd, bytes, sizeof bytes, kChangeCounterOffset) != static_cast<ssize_t>(sizeof bytes))
    return false;
  *counter = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  return true;
}

// Whether the kept rows are of the file st describes, as it is now; forgets them when not.
bool KeptRowsHold(const std::string& path, const struct stat& st) {
  KeptRights& kept = *kept_rights;
  if (kept.pid != getpid()) {
    kept.Forget();
    kept.pid = getpid();
  }
  uint32_t counter = 0;
  if (kept.fd >= 0 && kept.path == path && SameFile(kept.file, st) && ReadCounter(kept.fd, &counter) &&
      counter == kept.counter) {
    return true;
  }
  kept.Forget();
  return false;
}

// Opens the file st names for its counter; false when the path no longer names it.
bool StartKeeping(const std::string& path, const struct stat& st, uint32_t* counter) {
  KeptRights& kept = *kept_rights;
  kept.Forget();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !SameFile(opened, st) || !ReadCounter(fd, counter)) {
    close(fd);
    return false;
  }
  kept.fd = fd;
  kept.path = path;
  kept.file = st;
  kept.counter = *counter;
  return true;
}

int ReadUser(sqlite3_stmt* select, const char* name, KALO_USER** record) {
  const kalosys::StatementReset reset(select);
  if (BindName(select, 1, name) != 0) return -1;
  int rc = sqlite3_step(select);
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) return KALO_FAIL_DB(rc);
  KALO_USER* user = static_cast<KALO_USER*>(malloc(sizeof(KALO_USER)));
  if (user == nullptr) return KALO_FAIL(ORVEX_ERR_NOMEM);
  FillUser(select, name, user);
  *record = user;
  return 0;
}

int CopyKept(const KeptRight& right, KALO_USER** record) {
  if (!right.found) return 0;
  KALO_USER* user = static_cast<KALO_USER*>(malloc(sizeof(KALO_USER)));
  if (user == nullptr) return KALO_FAIL(ORVEX_ERR_NOMEM);
  *user = right.user;
  *record = user;
  return 0;
}

int ReadThroughConnection(const std::string& path, const char* name, KALO_USER** record) {
  bool reopened = false;
  off_t size = 0;
  int opened = get_user_connection->Use(path, &reopened, &size);
  if (opened <= 0) return opened;
  sqlite3_stmt* select =
      get_user_connection->Statement(0, "SELECT uid, admin, disabled FROM users WHERE name = ?");
  const int read = select == nullptr ? -1 : ReadUser(select, name, record);
  // A failed read may have left the connection in any state: the next call opens a new one.
  if (read < 0) get_user_connection->Close();
  return read;
}

int GetUser(const char* name, KALO_USER** record) {
  if (record == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  *record = nullptr;
  if (name == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  if (KALORootServiceInUse()) return kalosys::ServiceUserGet(name, record);
  const std::lock_guard<std::mutex> lock(get_user_mutex);
  const std::string path = UsersPath();
  struct stat before;
  const int state = kalosys::DbCheckRead(path, &before);
  if (state <= 0) {
    kept_rights->Forget();
    return state;
  }
  if (KeptRowsHold(path, before)) {
    const auto kept = kept_rights->users.find(name);
    if (kept != kept_rights->users.end()) return CopyKept(kept->second, record);
  }
  uint32_t counter_before = 0;
  const bool keeping = kept_rights->fd >= 0 || StartKeeping(path, before, &counter_before);
  if (kept_rights->fd >= 0) counter_before = kept_rights->counter;
  const int read = ReadThroughConnection(path, name, record);
  if (read < 0 || !keeping) return read;
  // Kept only when nothing was committed while the row was read.
  struct stat after;
  uint32_t counter_after = 0;
  if (lstat(path.c_str(), &after) != 0 || !SameFile(before, after) ||
      !ReadCounter(kept_rights->fd, &counter_after) || counter_after != counter_before) {
    kept_rights->Forget();
    return read;
  }
  if (kept_rights->users.size() >= kMostKeptUsers) kept_rights->users.clear();
  KeptRight right = {*record != nullptr, {}};
  if (*record != nullptr) right.user = **record;
  kept_rights->users[name] = right;
  return read;
}

}  // namespace

extern "C" int KALOUserGet(const char* name, KALO_USER** record) {
  return kalosys::NoThrow([&] { return GetUser(name, record); });
}

extern "C" int KALOUserSet(char** names, KALO_USER** records, int count, ORVEX_MRESULT** result) {
  SetOutcome outcome(result);
  if (count < 0 || (count > 0 && (names == nullptr || records == nullptr))) {
    KALO_FAIL(ORVEX_ERR_INVALID);
    return outcome.Failed(-1);
  }
  for (int i = 0; i < count; ++i) {
    if (names[i] == nullptr || records[i] == nullptr) {
      KALO_FAIL(ORVEX_ERR_INVALID);
      return outcome.Failed(i);
    }
  }
  if (count == 0) return 0;
  return kalosys::NoThrow([&] {
    if (!KALORootServiceInUse()) return StoreUsers(names, records, count, &outcome);
    return kalosys::ServiceUserSet(names, records, count) == 0 ? 0 : outcome.Failed(-1);
  });
}

extern "C" void KALOUserFree(KALO_USER* record) { free(record); }

extern "C" int KALOUserAdd(const char* name, int is_admin, const char* password_hash) {
  if (password_hash == nullptr) password_hash = "";
  if (name == nullptr || !AcceptableName(name) || !AcceptableHash(password_hash)) {
    return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  return kalosys::NoThrow([&] { return InsertUser(name, is_admin, password_hash, nullptr); });
}

extern "C" int KALOUserCheckPassword(const char* name, const char* password) {
  if (name == nullptr || password == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  return kalosys::NoThrow([&] {
    std::string hash;
    int found = ReadHash(name, &hash);
    if (found < 0) return -1;
    if (found == 0 || hash.empty()) {
      kalosys::PasswordBurnTime(password);
      return 0;
    }
    return kalosys::PasswordMatches(hash.c_str(), password);
  });
}

extern "C" int KALOUserEnum(void (*fn)(const KALO_USER* user, void* arg), void* arg) {
  if (fn == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  return kalosys::NoThrow([&] {
    if (KALORootServiceInUse()) return kalosys::ServiceUserEnum(fn, arg);
    // Gathered first and handed out after the database is closed, so fn may call back into the library.
    std::vector<KALO_USER> users;
    {
      Db db;
      int opened = kalosys::DbOpenRead(UsersPath(), &db);
      if (opened <= 0) return opened;
      Stmt select;
      if (select.Prepare(db.get(), "SELECT uid, admin, disabled, name FROM users ORDER BY name") != 0) {
        return -1;
      }
      int rc;
      while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 3));
        users.emplace_back();
        FillUser(select.get(), name != nullptr ? name : "", &users.back());
      }
      if (rc != SQLITE_DONE) return KALO_FAIL_DB(rc);
    }
    for (const KALO_USER& user : users) fn(&user, arg);
    return static_cast<int>(users.size());
  });
}

namespace {

constexpr size_t kMaxPassword = 1024;

// Samba's tools read the password as a line, so it holds no line end.
bool AcceptablePassword(const char* password) {
  const size_t length = strlen(password);
  return length > 0 && length <= kMaxPassword && strpbrk(password, "\r\n") == nullptr;
}

// Hashes password into *hash, wiping the buffer. Returns 0, or -1 with the error set.
int HashPassword(const char* password, std::string* hash) {
  char out[kMaxHashSize];
  const int length = KALOPasswordHash(password, out, sizeof out);
  if (length >= 0) hash->assign(out, static_cast<size_t>(length));
  explicit_bzero(out, sizeof out);
  return length >= 0 ? 0 : -1;
}

int StorePassword(const char* name, const char* password) {
  std::string hash;
  if (password != nullptr && HashPassword(password, &hash) != 0) return -1;
  Db db;
  const int opened = OpenExisting(&db);
  if (opened <= 0) return opened < 0 ? -1 : KALO_FAIL(ORVEX_ERR_NO_USER);
  Transaction txn(db.get());
  kalosys::AccountSync sync;
  Stmt update;
  if (txn.Begin() != 0 || sync.Begin(db.get()) != 0 ||
      update.Prepare(db.get(), "UPDATE users SET password = ? WHERE name = ?") != 0 ||
      BindName(update.get(), 1, hash.c_str()) != 0 || BindName(update.get(), 2, name) != 0) {
    return -1;
  }
  const int rc = sqlite3_step(update.get());
  if (rc != SQLITE_DONE) return KALO_FAIL_DB(rc);
  if (sqlite3_changes(db.get()) == 0) return KALO_FAIL(ORVEX_ERR_NO_USER);
  if (password != nullptr) sync.GivePassword(name, password);
  if (sync.Apply(db.get()) != 0 || txn.Commit() != 0) return -1;
  sync.Finish();
  return 0;
}

int DeleteUser(const char* name) {
  Db db;
  const int opened = OpenExisting(&db);
  if (opened <= 0) return opened < 0 ? -1 : KALO_FAIL(ORVEX_ERR_NO_USER);
  Transaction txn(db.get());
  kalosys::AccountSync sync;
  Stmt remove;
  int admins_before = 0, admins_after = 0;
  if (txn.Begin() != 0 || sync.Begin(db.get()) != 0 || CountEnabledAdmins(db.get(), &admins_before) != 0 ||
      remove.Prepare(db.get(), "DELETE FROM users WHERE name = ?") != 0 ||
      BindName(remove.get(), 1, name) != 0) {
    return -1;
  }
  const int rc = sqlite3_step(remove.get());
  if (rc != SQLITE_DONE) return KALO_FAIL_DB(rc);
  if (sqlite3_changes(db.get()) == 0) return KALO_FAIL(ORVEX_ERR_NO_USER);
  if (CountEnabledAdmins(db.get(), &admins_after) != 0) return -1;
  if (admins_before > 0 && admins_after == 0) return KALO_FAIL(ORVEX_ERR_LAST_ADMIN);
  if (sync.Apply(db.get()) != 0 || txn.Commit() != 0) return -1;
  sync.Finish();
  return 0;
}

int ExportAccounts() {
  Db db;
  const int opened = OpenExisting(&db);
  if (opened < 0) return -1;
  // Inside a write transaction, so no change of another process slips between reading and writing.
  Transaction txn(db.get());
  if (opened > 0 && txn.Begin() != 0) return -1;
  kalosys::AccountSync sync;
  return sync.ExportAll(opened > 0 ? db.get() : nullptr);
}

int ReconcileAccounts() {
  Db db;
  const int opened = OpenExisting(&db);
  if (opened < 0) return -1;
  // Under the write lock, which every writer of the machine's accounts holds while it changes them.
  Transaction txn(db.get());
  if (opened > 0 && txn.Begin() != 0) return -1;
  kalosys::AccountSync sync;
  const int repaired = sync.Reconcile(opened > 0 ? db.get() : nullptr);
  if (repaired < 0 || (opened > 0 && txn.Commit() != 0)) return -1;
  return repaired;
}

int UnexportAccounts(void (*fn)(const char* name, const char* home, void* arg), void* arg) {
  Db db;
  const int opened = OpenExisting(&db);
  if (opened < 0) return -1;
  // In the write transaction, so no change exports a user again before etc/integration is gone.
  Transaction txn(db.get());
  if (opened > 0 && txn.Begin() != 0) return -1;
  kalosys::AccountSync sync;
  std::vector<std::pair<std::string, std::string>> removed;
  if (sync.RemoveAll(opened > 0 ? db.get() : nullptr, &removed) != 0) return -1;
  for (const auto& [name, home] : removed) {
    if (fn != nullptr) fn(name.c_str(), home.c_str(), arg);
  }
  return 0;
}

}  // namespace

extern "C" int KALOUserAddWithPassword(const char* name, int is_admin, const char* password) {
  if (name == nullptr || !AcceptableName(name) || (password != nullptr && !AcceptablePassword(password))) {
    return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  return kalosys::NoThrow([&] {
    std::string hash;
    if (password != nullptr && HashPassword(password, &hash) != 0) return -1;
    return InsertUser(name, is_admin, hash.c_str(), password);
  });
}

extern "C" int KALOUserSetPassword(const char* name, const char* password) {
  if (name == nullptr || (password != nullptr && !AcceptablePassword(password))) {
    return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  return kalosys::NoThrow([&] { return StorePassword(name, password); });
}

extern "C" int KALOUserRemove(const char* name) {
  if (name == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  return kalosys::NoThrow([&] { return DeleteUser(name); });
}

extern "C" int KALOAccountsExport(void) {
  return kalosys::NoThrow([&] { return ExportAccounts(); });
}

extern "C" int KALOAccountsReconcile(void) {
  return kalosys::NoThrow([&] { return ReconcileAccounts(); });
}

extern "C" int KALOAccountsUnexport(void (*fn)(const char* name, const char* home, void* arg), void* arg) {
  return kalosys::NoThrow([&] { return UnexportAccounts(fn, arg); });
}
