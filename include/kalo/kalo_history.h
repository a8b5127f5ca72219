// The connection history of the system library: every connection that ended, with who, from where,
// which service and resource, when it started and ended, and how it ended. It lives in var/history.db
// under the root, written as the connection log is (whole transactions, a crash loses nothing
// committed) and bounded as it is written by the settings of etc/history.conf. The feeders record the
// rows that leave the connection log, the termination path the connections it ended.
#pragma once

#include "kalo/kalo_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

// How a connection ended.
enum {
  KALO_HISTORY_CLOSED = 1,    // closed by its client or its server (a logout, an expiry)
  KALO_HISTORY_KICKED = 2,    // ended by the administrator named in "by"
  KALO_HISTORY_DISABLED = 3,  // ended when the administrator named in "by" disabled its user
  KALO_HISTORY_GONE = 4,      // gone without a word: its process vanished (a crash) or a prune took it
};

// The name of how ("closed", "kicked", "disabled", "gone"), or null for no such code.
const char* KALOHistoryHowName(int how);

// The name of a type code as the listing shows it ("CIFS", "HTTP/HTTPS", ...), "UNKNOWN" for another.
const char* KALOConnTypeName(int code);

// One ended connection. Times are seconds since the epoch.
typedef struct _tag_KALO_HISTORY_ROW_ {
  unsigned int pid;   // the serving process (a web session's login counter), 0 for none
  int type;           // type code of the connection log
  const char* who;    // user name
  const char* from;   // client address
  const char* descr;  // what the connection used, e.g. the share
  long long start;
  long long end;
  int how;         // KALO_HISTORY_*
  const char* by;  // the administrator for KALO_HISTORY_KICKED and KALO_HISTORY_DISABLED, else ""
} KALO_HISTORY_ROW;

// Records that the connections of the count log records (their time is the start) ended now, how and
// by whom (null: nobody named). A connection recorded before keeps its first record, so the feeder that
// later sees a kicked row leave the log does not turn it into a close; only a kick or a disable replaces
// a close or a gone recorded first. Returns the number of rows added or so replaced, negative on
// failure (nothing stored).
int KALOHistoryRecordEnds(const KALO_CURCONN* records, int count, int how, const char* by);

// KALOHistoryRecordEnds for the web sessions of count lines of the session file (as it holds them; a line
// that is no session is left out): type HTTP/HTTPS, the login counter as process, the login time as
// start, the agent as resource.
int KALOHistoryRecordWebSessions(const char* const* lines, int count, int how, const char* by);

// KALOServiceEndWebSessions for the sessions of an action how (KALO_HISTORY_KICKED or
// KALO_HISTORY_DISABLED), which the service records so by the administrator of the caller's session.
int KALOServiceEndWebSessionsAs(const char* const* ids, int count, int how);

// KALOServiceEndProcesses for the connections of an action how (KALO_HISTORY_KICKED or
// KALO_HISTORY_DISABLED): the service records those it ends as ended so by the administrator of the
// caller's session.
int KALOServiceEndProcessesAs(const KALO_CURCONN* records, int count, int* gone, int how);

// What KALOHistoryList gives: the rows that match every condition set, newest end first.
typedef struct _tag_KALO_HISTORY_QUERY_ {
  int start;           // the first row of the page, from 0
  int limit;           // rows of the page, 0 or more
  const char* filter;  // null or "": any; else a text that who, from, the type's name, descr or either
                       // time text ("YYYY/MM/DD HH:MM:SS", local) holds, letter case folded as the
                       // listing's search folds it
  int type;            // a type code, or -1 for any
  long long since;     // the connection was open at some moment from since ...
  long long until;     // ... to until (both included)
  const char* user;    // null: everyone's; else only the rows of that name but for ASCII letter case
} KALO_HISTORY_QUERY;

// Sets query to match every row: the first 50, any type, any time.
void KALOHistoryQueryInit(KALO_HISTORY_QUERY* query);

// Calls fn for each row of the page query asks for, newest first; the row's texts live only for the
// call. Stores the number of all matching rows in *total. Returns the number of rows given to fn, or
// negative on failure (error ORVEX_ERR_INVALID for a filter the listing's search refuses: 4587 bytes or
// more, or not UTF-8). A history that does not exist yet holds no row.
int KALOHistoryList(const KALO_HISTORY_QUERY* query, void (*fn)(const KALO_HISTORY_ROW* row, void* arg),
                    void* arg, long long* total);

#ifdef __cplusplus
}  // extern "C"
#endif
