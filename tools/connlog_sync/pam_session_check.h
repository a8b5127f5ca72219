// What a session's PAM items must be for the session to be recorded, shared by the PAM module and the
// pam_exec hook. The items come from the service and, through it, from the client (the user name it
// logged in with, its address or host name, a terminal name): each is stored as data only, in the bounded,
// printable form StoredText gives.
#pragma once

#include <stddef.h>

#include <string>

namespace kalosync {

struct PamSessionInput {
  bool open = false;  // open_session, else close_session
  std::string service, user, rhost, tty;
};

// The log's type of a PAM service's sessions, 0 for a service that is none of ours.
int PamServiceType(const std::string& service);

// text as the log stores it: each control byte written as \xNN, each ill-formed UTF-8 sequence (its
// maximal subpart) as one U+FFFD, the rest kept, cut to at most max_bytes where a character or escape ends.
std::string StoredText(const std::string& text, size_t max_bytes);

// Why the items give no session to record, empty when they do (*input then holds them, the terminal
// without "/dev/"). type is PAM_TYPE's value; a null item is a missing one.
std::string CheckPamSession(const char* type, const char* service, const char* user, const char* rhost,
                            const char* tty, PamSessionInput* input);

// Whether a process named name (its status name) may serve sessions of type, as the kick checks it.
bool ServerNameFits(int type, const std::string& name);

// The reasons CheckPamSession gives for calls that are simply not ours, not worth a log line.
bool IsNotOurs(const std::string& reason);

}  // namespace kalosync
