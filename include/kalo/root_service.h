// The root service, kalo-rootd: the few steps of the web server that need root, done for an unprivileged
// web process (entry.cgi as the web server's user) that asks over a Unix socket. The service trusts
// nothing it is told: it checks its peer (SO_PEERCRED: root or the web user only), finds every session
// valid itself, requires an enabled administrator for every privileged verb, re-reads the connection log
// before ending a process and applies the same name rules and pidfd hold as the module.
//
// Wire form: the client connects, writes one JSON object and a line feed (at most 1 MiB), reads one JSON
// object and a line feed, and the service closes. Every request has "verb"; every answer has "code":
// 0 done, else one of kalo/answer_codes.h (105 not an administrator, 106 no valid session, 117 failed,
// 400 login failed, 402 account disabled, 114 bad users, 120 last administrator, 121 unknown user) or 2
// for a request the service cannot read (unknown verb, missing or mistyped member).
//
// A privileged verb carries "session": {"id": the cookie's session id, "client": the request's address}.
//
//   login            {"account","passwd","client","agent"}  (agent: the raw User-Agent)
//                    -> {"code":0,"id","token","user","is_admin"} | {"code":400|402|117[,"locked_out":{..}]}
//                    The lock-out, the password check and the least time of a failure are the service's.
//   check            {"id","client"} -> {"code":0,"user","is_admin","token","seq"} | {"code":106|117}
//                    Marks the session used; an expired one is ended on the way.
//   logout           {"session"} -> {"code":0}; idle sessions are ended too.
//   end_processes    {"session","rows":[{"pid","type","who","from","time","descr"}][,"how":2|3]}
//                    (type: its name; how: kicked or disabled, for the history, default kicked)
//                    -> {"code":0,"gone":[bool per row],"ended":N}. A row is acted on only when a fresh
//                    read of the log still holds it; then SIGTERM, the bounded wait, SIGKILL, as the
//                    module does it itself.
//   end_web_sessions {"session","ids":[...][,"how":2|3]} -> {"code":0,"removed":N} (lines removed from the
//                    session file; how as for end_processes)
//   users            {"session"[,"names":[...]]} -> {"code":0,"users":[{"name","admin","disabled"}|null]}
//                    (every user in name order without "names"; null for a name the database lacks)
//   set_disabled     {"session","users":[{"name","disabled"}]} -> {"code":0} | {"code":120|121|117}
//                    One store of the disabled flags, with the export to the machine's services.
//   audit            {"entry":{"caller","client","api","method","asked","code","ended","locked_out"}}
//                    -> {"code":0|117}. asked and locked_out are JSON texts; the front end is "web".
//                    An entry without caller and lock-out is counted into its minute's summary.
#pragma once

#include "kalo/kalo_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

// The socket of the root service: $KALO_ROOT_SERVICE, or null when none is set. The package sets it
// for entry.cgi to /run/kalo/rootd.sock.
const char* KALORootServicePath(void);

// KALORootServiceInUse and the module's calls are in kalo_sys.h.

// The calling thread's credential for the privileged verbs: the session id and client address of the
// request being served; null clears it. The host sets it before each call into a module.
void KALORootServiceSetCaller(const char* session_id, const char* client);

// Sends request (a JSON object text) with the calling thread's credential added as "session" when the
// request has none, and stores the answer's text in a new block in *answer (free it). Returns 0 when an
// answer came, negative on failure (no service, refused, a broken answer; the error is set and logged).
int KALORootServiceCall(const char* request, char** answer);

#ifdef __cplusplus
}  // extern "C"
#endif
