// The administration calls of the system library: the connection log's writers and sync, the user
// database's administration and passwords, the machine's accounts and the audit trail. The host, the tools
// and the benchmarks use them; a module never does, so they stand apart from its view in kalo_sys.h.
#pragma once

#include <time.h>

#include "kalo/kalo_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Connection log ----------------------------------------------------------------------------------

// Writers used by services. Each stores its records in one transaction and returns 0, or a negative
// number on failure (nothing stored). Texts that are null are stored as empty; a null time is now.
int KALOCurConnAdd(const KALO_CURCONN* record);
int KALOCurConnAddList(const KALO_CURCONN* records, int count);
// Removes every record of the process; returns the number removed, negative on failure.
int KALOCurConnRemove(unsigned int pid);
// Removes the records whose process (pid not 0) no longer exists; returns the number removed.
int KALOCurConnPrune(void);
// Folds a connection log that an older version wrote, or that was changed around the library's
// writers, so that listings read its folded rows (kalo_sys.h); a current one is left alone, a missing
// one is not made. Every writer call does it too. Returns 0, negative on failure.
int KALOCurConnFoldLog(void);

// The directory under which the library keeps its data: $KALO_ROOT, or /var/lib/kalo.
const char* KALORootDir(void);

// ---- Time texts --------------------------------------------------------------------------------------

// The logs' time text, "YYYY/MM/DD HH:MM:SS" in local time, so that byte order is time order.
enum { KALO_TIME_TEXT_SIZE = 20 };  // 19 characters and the NUL
// Writes t so into text (size bytes, at least KALO_TIME_TEXT_SIZE). Returns 0, or -1 with text empty
// when t cannot be written so (the error is set).
int KALOTimeText(time_t t, char* text, int size);

// ---- User database -----------------------------------------------------------------------------------

// The longest user name in bytes, the longest a Linux account name may be: KALOUserAdd refuses a longer
// one, and the login takes none longer.
enum { KALO_USER_NAME_MAX = 32 };

// Adds a user with the given flags and password hash (crypt form, may be empty for none). Returns 0,
// negative on failure (error 0x1000 when the user exists or the name is not acceptable: empty, longer
// than KALO_USER_NAME_MAX bytes, no valid UTF-8, or holding a control character or '/').
int KALOUserAdd(const char* name, int is_admin, const char* password_hash);
// Returns 1 when password matches the user's stored hash, 0 when it does not or the user has none,
// negative on failure.
int KALOUserCheckPassword(const char* name, const char* password);
// Calls fn for every user in name order. Returns the count, negative on failure.
int KALOUserEnum(void (*fn)(const KALO_USER* user, void* arg), void* arg);

// ---- CGI critical section ----------------------------------------------------------------------------

// The critical-section key that KaloCgiInit gives every program: the section of the session file.
enum { KALO_CGI_SESSION_SECTION_KEY = 1 };

// ---- Passwords ---------------------------------------------------------------------------------------

// Hashes password with a new random yescrypt setting into out (size bytes, NUL included). Returns the
// length of the hash, or -1 when it cannot be made or does not fit (out then holds the empty text).
int KALOPasswordHash(const char* password, char* out, int size);

// Keeps (keep 1) or stops keeping (0) the connection log's rows of the last read between calls, until the
// log changes. Only a long-lived process (the FastCGI host) gains from it; a process serving one call
// would only hold a second copy. Off at start.
void KALOCurConnKeepRows(int keep);

// ---- Connection-log sync -----------------------------------------------------------------------------

// Replaces, in one transaction, every connection-log record of the named source (not empty; the
// writers above store the empty source) by the given records. Returns count, negative on failure
// (nothing changed).
int KALOCurConnSyncSource(const char* source, const KALO_CURCONN* records, int count);

// The new records of one connection-log source, for KALOCurConnSyncSources.
typedef struct _tag_KALO_CURCONN_SOURCE_ {
  const char* name;             // the source, not empty
  const KALO_CURCONN* records;  // count records (null texts are stored as empty, a null time is now)
  int count;
} KALO_CURCONN_SOURCE;

// Replaces, in one transaction, every record of each of the count sources (names distinct) by its
// records; rows of other sources are left alone. Returns the number of records stored, negative on
// failure (nothing changed).
int KALOCurConnSyncSources(const KALO_CURCONN_SOURCE* sources, int count);

// ---- The machine's accounts --------------------------------------------------------------------------

// A root with the file etc/integration (written by kalo-system install) is the
// machine's account database: every change of a user above (add, store, password, remove) also brings
// the extrausers passwd, group and shadow files and, when set, Samba's account store in line before it
// returns, or fails with neither changed. Other roots keep their users to themselves.

// Verdicts of KALOAccountNameCheck.
enum {
  KALO_ACCOUNT_NAME_OK = 0,
  KALO_ACCOUNT_NAME_EMPTY = 1,
  KALO_ACCOUNT_NAME_TOO_LONG = 2,       // more than 32 bytes
  KALO_ACCOUNT_NAME_BAD_CHARACTER = 3,  // other than A-Z a-z 0-9 . _ -
  KALO_ACCOUNT_NAME_LEADING_DASH = 4,
  KALO_ACCOUNT_NAME_RESERVED = 5,    // only digits, "." or ".."
  KALO_ACCOUNT_NAME_ON_MACHINE = 6,  // a user or group of the machine's own passwd or group file
};

// Whether name can be a user's account of the machine. Returns a verdict above (KALO_ACCOUNT_NAME_ON_MACHINE
// only on an integrated root), negative when the settings or the machine's account files cannot be read.
int KALOAccountNameCheck(const char* name);

// Adds a user as KALOUserAdd does, hashing password (null for none: the account is locked); the clear
// text also goes to Samba on an integrated root. A password is 1 to 1024 bytes without line ends.
int KALOUserAddWithPassword(const char* name, int is_admin, const char* password);
// Gives the user a new password (null: none, the account is locked). Returns 0, negative on failure
// (error 0x8000 for an unknown user, 0x1000 for a password that is not acceptable).
int KALOUserSetPassword(const char* name, const char* password);
// Removes the user. Refuses (error 0xDC00) to remove the last enabled administrator. Returns 0, negative
// on failure (error 0x8000 for an unknown user).
int KALOUserRemove(const char* name);
// Writes the extrausers passwd, group and shadow files of an integrated root from the database once and
// gives every exported user a Samba account (one made now stays disabled until its user gets a new
// password). Returns 0, or negative with the error set (0x1000 when the root is not integrated).
int KALOAccountsExport(void);
// Brings an integrated root's machine accounts in line with the user database after a change that was
// killed before it finished (the next change of users, the export and the unexport do so themselves),
// and removes the files such a change left in the extrausers folder. Returns 1 when it repaired
// anything, 0 when all agreed (also for a root that is not integrated), negative with the error set.
int KALOAccountsReconcile(void);
// Ends an integrated root's export: deletes its exported users' Samba accounts, takes their lines out of
// the extrausers passwd, group and shadow files (the files stay, with the lines of others) and removes
// etc/integration, in the user database's write transaction. Calls fn (may be null) for each such user
// with the home it leaves in place. Returns 0 (also when the root is not integrated), or negative with
// the error set (nothing after a failing step is done).
int KALOAccountsUnexport(void (*fn)(const char* name, const char* home, void* arg), void* arg);

// ---- Audit trail -------------------------------------------------------------------------------------

// One state-changing action, for KALOAuditWrite. Null texts read as empty.
typedef struct _tag_KALO_AUDIT_ENTRY_ {
  const char* caller;      // who acted: the session's user, the administrator, the tool's Unix user
  const char* client;      // from where: the client address, or "local" for the command line
  const char* through;     // the front end: "web", "kalo-webapi", "kaloctl", "kalo-user", "kalo-system"
  const char* api;         // what was asked: the API (or the tool) ...
  const char* method;      // ... and the method (or the tool's command)
  const char* asked;       // the action's own parameters as a JSON object text; null or no object: {}
  int code;                // 0 for success, else the error code
  int ended;               // connections the action ended; negative for an action that ends none
  const char* locked_out;  // a login's lock-out as a JSON object text, null for none
} KALO_AUDIT_ENTRY;

// The audit trail: appends the entry as one JSON line of at most 4096 bytes to var/audit.log under the
// root (one write with O_APPEND, never through a link or into anything but a regular file) and sends a
// short line to syslog (authpriv, notice). Asked values are at most 2048 bytes each, parameters named
// like a password, token or session id are left out, and at 8 MiB ($KALO_AUDIT_ROTATE_BYTES, 4096 or
// more) the log is renamed to audit.log.1, keeping four old logs. Returns 0, negative on failure (the
// syslog line is sent even then).
int KALOAuditWrite(const KALO_AUDIT_ENTRY* entry);

// Appends the summary line of the calls without a session from client in minute ("YYYY/MM/DD HH:MM")
// that got no line of their own. Returns 0, negative on failure.
int KALOAuditWriteSummary(const char* client, const char* minute, long long calls);

// The connections ended on this thread since the last take (see KALOAuditCountEnded), and starts the
// count again: a front end takes it once before an action, to start from 0, and once after.
int KALOAuditTakeEnded(void);

#ifdef __cplusplus
}  // extern "C"
#endif
