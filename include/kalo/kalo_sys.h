// The storage server's system library as a module sees it: logs, users, keyed text files, processes,
// Unicode, the CGI critical section and session-file records, localisation and HTML escaping. Every
// call states what the caller may rely on; how the library does it is its own matter. The calls that
// only the host and the tools make (writers, user administration, passwords, sync, the machine's
// accounts) are in kalo_sys_admin.h.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

struct json_object;

// ---- Error state -------------------------------------------------------------------------------------

enum {
  ORVEX_ERR_NONE = 0,
  ORVEX_ERR_NOMEM = 0x200,        // an allocation failed
  ORVEX_ERR_IO = 0x400,           // a file could not be read or written
  ORVEX_ERR_DB = 0x800,           // a database could not be opened or queried
  ORVEX_ERR_INVALID = 0x1000,     // an argument or a stored value is malformed
  ORVEX_ERR_TIMEOUT = 0x2000,     // a lock was not taken in time
  ORVEX_ERR_NO_USER = 0x8000,     // no such user
  ORVEX_ERR_LAST_ADMIN = 0xDC00,  // the change would leave no enabled administrator
};

// The calling thread's last error code, 0 when none was recorded.
int ORVEXErrGet(void);
// Records code as the calling thread's last error, with the source position that found it.
void ORVEXErrSetEx(int code, const char* file, int line);

// ---- Connection log ----------------------------------------------------------------------------------

// Type codes of the connection log.
enum {
  KALO_CONN_CIFS = 4,
  KALO_CONN_AFP = 5,
  KALO_CONN_FTP = 7,
  KALO_CONN_TELNET = 8,
  KALO_CONN_HTTP = 9,
  KALO_CONN_SSH = 10,
  KALO_CONN_LOGIN = 11,
  KALO_CONN_NFS = 12,
  KALO_CONN_SFTP = 13,
};

// One logged connection. Time texts have the form "YYYY/MM/DD HH:MM:SS" (local time).
typedef struct _tag_KALO_CURCONN_ {
  unsigned int pid;  // process ID of the serving process, 0 for none
  char* time;        // time text
  char* from;        // client address
  char* who;         // user name
  char* descr;       // what the connection uses, e.g. the share
  int type;          // type code
} KALO_CURCONN;

// Reads the connection log. On success stores a new array in *records (records and texts in one block
// that one free releases; null when there are none) and returns the count. Returns a negative number
// on failure. A log that does not exist yet holds no connection.
int KALOCurConnGet(KALO_CURCONN** records);

// The connection log as the listings show it, folded by its writers: one row per server process (an
// NFS server process: one per client address; a record without a process its own row) with who as
// shown, the descriptions joined and the time the fold gives it. A read sees one state of the log from
// KALOCurConnFoldOpen to KALOCurConnFoldClose, which keeps writers waiting: close it soon.
typedef struct KaloCurConnFold KALO_CURCONN_FOLD;

// The columns a folded read is ordered by.
enum { KALO_FOLD_TIME = 0, KALO_FOLD_WHO = 1, KALO_FOLD_FROM = 2, KALO_FOLD_DESCR = 3, KALO_FOLD_TYPE = 4 };

// Opens a read of the folded log: 1 with *fold and the row count in *total (a log that does not exist
// yet holds no row); 0 when the log keeps no fold (written by an older version and not yet folded by
// a writer: read KALOCurConnGet instead); negative on failure.
int KALOCurConnFoldOpen(KALO_CURCONN_FOLD** fold, long long* total);
// Reads count rows from index start of the rows ordered by key, ascending or descending, rows that tie
// in the log's own order either way (not reversed), into *rows as KALOCurConnGet hands them out.
// Returns the count read, negative on failure.
int KALOCurConnFoldRead(KALO_CURCONN_FOLD* fold, int key, int ascending, long long start, int count,
                        KALO_CURCONN** rows);
// Narrows the read to the rows whose user, its ASCII letters upper-cased, is owner_key (rows whose user
// the library cannot upper-case belong to no one): KALOCurConnFoldRead then pages through those alone,
// their count in *total. Returns 0, negative on failure.
int KALOCurConnFoldKeepOwner(KALO_CURCONN_FOLD* fold, const char* owner_key, long long* total);
// Reads, in the log's own order, every row one of whose texts (who, from, type name, description,
// time), upper-cased by ORVEXUnicodeUTF8StrUpper, holds upper_query, and every row with a text it
// cannot upper-case, which the caller tests itself; into *rows as KALOCurConnGet hands them out.
// Returns the count read, negative on failure.
int KALOCurConnFoldReadMatching(KALO_CURCONN_FOLD* fold, const char* upper_query, KALO_CURCONN** rows);
// The same rows read on a part at a time, so that a caller never holds them all: Start begins the read
// (again, when called again) of the first most of them (all for a negative most) in the order of key,
// ascending or descending, ties in the log's own order (key -1: in no order, most ignored); each Next
// reads the next at most count rows into *rows as KALOCurConnGet hands them out and returns their
// count, 0 once every row was read. Negative on failure. A read of the first most keeps only those while
// it orders them.
int KALOCurConnFoldMatchStart(KALO_CURCONN_FOLD* fold, const char* upper_query, int key, int ascending,
                              long long most);
int KALOCurConnFoldMatchNext(KALO_CURCONN_FOLD* fold, int count, KALO_CURCONN** rows);
void KALOCurConnFoldClose(KALO_CURCONN_FOLD* fold);

// Reads the web login sessions from the session file at path, as records of type KALO_CONN_HTTP: who
// is the user, from the client, time the login time, pid the login counter, descr the agent. The same
// ownership as KALOCurConnGet. A missing file holds no session; an unreadable file or a line that is no
// valid record is a failure (negative).
int KALOCgiLoginUserCurrentLog(const char* path, KALO_CURCONN** records);

// ---- Keyed text files, processes, Unicode ------------------------------------------------------------

// Copies the first line of the file that begins with key (key included, line end dropped) into buffer,
// NUL-terminated and cut to size. Returns 1 or more when found, 0 when there is no such line, negative
// when the file cannot be read. mode 2: key compared exactly, at the start of the line.
int ORVEXFileGetLine(const char* path, const char* key, char* buffer, int size, int mode);

// With value null, removes every line that begins with key; with a value, replaces such lines by key
// followed by value, or appends one. The file is rewritten atomically (temporary file, fsync, rename,
// mode kept), so a crash leaves the old or the new file. Returns the number of lines changed (0 when
// none), or -1 on failure with the file unchanged.
int ORVEXFileSetLine(const char* path, const char* key, const char* value, int mode);

// Returns 1 when the command line of process pid contains text, 0 when it does not, negative when it
// cannot be read. flags: 0.
int ORVEXProcCmdlineHasStr(int pid, int flags, const char* text);

// Upper-cases the UTF-8 text into buffer of size bytes (NUL-terminated). Returns the length of the
// result, or -1 when the text is no valid UTF-8 or the result does not fit.
int ORVEXUnicodeUTF8StrUpper(const char* text, char* buffer, int size);

// ---- CGI critical section and session-file records ---------------------------------------------------

// The CGI context: 60 bytes, of which the eleventh 32-bit word is the critical-section key.
typedef struct _tag_KALO_CGI_CONTEXT_ {
  int reserved[10];
  int critical_section_key;
  int reserved2[4];
} KALO_CGI_CONTEXT;

// Fills the context for the named program ("" for the current one). Returns 0, negative on failure.
int KaloCgiInit(const char* name, KALO_CGI_CONTEXT* context);
// Takes the critical section of key, waiting at most timeout_ms. Returns a handle (0 or more) for
// KaloCgiEndCriticalSection, or a negative number when it was not taken. A holder that dies releases it.
int KaloCgiBeginCriticalSection(int key, int timeout_ms);
// Releases the section taken with handle. Returns 0, negative on failure.
int KaloCgiEndCriticalSection(int handle);

// Turns one raw line of the session file into a record object held by *record (releasing the object
// it held before). Returns 1, or 0 when the line is no valid record (*record is then null).
int KaloCgiJsonRecordInit(struct json_object** record, const char* line);
// Gives the record's client address, user name and session identifier, owned by the record. The last
// two outputs are for the login time and agent and may be null. Returns 1, or 0 on failure.
int KaloCgiJsonRecordParse(struct json_object* record, const char** from, const char** user, const char** id,
                           const char** login_time, const char** agent);

// ---- User database -----------------------------------------------------------------------------------

typedef struct _tag_ORVEX_MRESULT_ {
  int failed_index;  // the record that failed a store, -1 for none
  int error_code;    // its error code
} ORVEX_MRESULT;

typedef struct _tag_ORVEX_SZLIST_ {
  int capacity;
  int count;
  int reserved[4];
  char** items;  // the seventh 32-bit word: count texts
} ORVEX_SZLIST;

// A user record. disabled is the eighth 32-bit word.
typedef struct _tag_KALO_USER_ {
  unsigned int uid;
  unsigned int gid;
  int is_admin;
  int reserved[4];
  int disabled;
  char name[256];
} KALO_USER;

ORVEX_MRESULT* ORVEXMResultAlloc(void);
void ORVEXMResultFree(ORVEX_MRESULT* result);

// A list of text copies with room for capacity texts; null on failure.
ORVEX_SZLIST* ORVEXSzListAlloc(int capacity);
// Appends a copy of text; may replace *list by a larger one. Returns the new count, negative on failure.
int ORVEXSzListPush(ORVEX_SZLIST** list, const char* text);
void ORVEXSzListFree(ORVEX_SZLIST* list);

// Stores a new record of the user in *record, or null when there is no such user, and returns 0;
// negative on failure.
int KALOUserGet(const char* name, KALO_USER** record);
// Stores the admin and disabled flags of count users in one transaction. Refuses (error 0xDC00,
// nothing stored) a set that would leave no enabled administrator. Returns 0, negative on failure.
int KALOUserSet(char** names, KALO_USER** records, int count, ORVEX_MRESULT** result);
void KALOUserFree(KALO_USER* record);

// ---- The root service (kalo/root_service.h) ------------------------------------------------------------

// 1 when this process leaves the privileged steps to the root service (a socket is set in
// $KALO_ROOT_SERVICE and the process is not root), else 0: then the library and the module do them
// themselves. Through the service, KALOUserGet and KALOUserSet ask it (KALOUserSet then stores only the
// disabled flags) with the calling thread's credential.
int KALORootServiceInUse(void);

// Ends through the root service the server processes of count connections, as a termination does it
// in-process (name check, SIGTERM, the bounded wait, SIGKILL), each only while a fresh read of the log
// still holds it. Sets gone[i] to 1 for each record whose process went during the wait, else 0. Returns
// the number of connections ended, negative on failure (gone all 0).
int KALOServiceEndProcesses(const KALO_CURCONN* records, int count, int* gone);

// Removes the sessions of count ids from the session file and their access-time files through the
// root service. Returns the number of lines removed, negative on failure.
int KALOServiceEndWebSessions(const char* const* ids, int count);

// ---- Audit trail -------------------------------------------------------------------------------------

// Adds n (when positive) to the calling thread's count of connections ended by the current action: a
// server process that was signalled and is gone, a web session removed. The front end reads the count
// into the action's audit line.
void KALOAuditCountEnded(int n);

#ifdef __cplusplus
}  // extern "C"

// Localised texts of a few sections of share/strings/<lang>/strings ($KALO_LANG, default enu).
class StringBundle {
 public:
  // Up to six section names; null ones are ignored.
  StringBundle(const char* s1, const char* s2, const char* s3, const char* s4, const char* s5,
               const char* s6);
  ~StringBundle();
  StringBundle(const StringBundle&) = delete;
  StringBundle& operator=(const StringBundle&) = delete;

  // The text of key in the first section that has it: never null, valid while the bundle lives. When
  // no section has it: def when not empty, else the key itself.
  const char* Text(const char* key, const char* def);

 private:
  struct Impl;
  Impl* impl_;
};

namespace WebUtils {
// The text escaped for use inside HTML element content and attribute values: & < > " ' become entities,
// bytes that are no valid UTF-8 become U+FFFD. With convert_newlines, line feeds become <br>.
std::string EncodeHtml(const std::string& text, bool convert_newlines);
}  // namespace WebUtils
#endif
