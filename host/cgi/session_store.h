// The host's side of the web sessions: the session file (one JSON member a line, keyed by the quoted
// id) and its access-time folder (one file per session, named by the id; its mtime is the last access
// and its content the session's anti-forgery token, so the token stays out of the session file that
// the module and the connection list read). Creation and removal run inside the session critical
// section; a lookup reads without it, since the file is only ever replaced whole by rename.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "host/cgi/session_line_writer.h"

namespace kalocgi {

// A session line must stay below this, the reader's line buffer being 641 bytes.
constexpr size_t kMaxSessionLine = 640;

struct WebSession {
  std::string id;
  std::string user;
  std::string client;
  std::string token;
  unsigned int seq = 0;
};

enum class SessionLookup {
  kFound,
  kNone,     // no such session, or one that is no longer whole
  kExpired,  // idle for longer than the timeout
  kFailed,   // the session file could not be read
};

class SessionStore {
 public:
  // The store of the root's run/sessions.
  static SessionStore ForRoot(const std::string& root);
  SessionStore(std::string session_file, std::string counter_file);

  const std::string& session_file() const { return session_file_; }

  // Makes a new session of user from client with a new id and token and the next login number.
  // False (logged, nothing left behind) when it cannot be written.
  bool Create(const std::string& user, const std::string& client, const std::string& agent,
              WebSession* session);

  // Looks up the session of id (which must satisfy IsSessionId) without changing anything.
  SessionLookup Find(const std::string& id, long long idle_timeout_seconds, WebSession* session) const;

  // Marks the session as used now. False when its access-time file is gone.
  bool Touch(const std::string& id) const;

  // Ends the session: its line and its access-time file go. False when the section could not be taken
  // or the line could not be removed (the access-time file still goes, which ends the session too).
  bool Remove(const std::string& id) const;

  // Ends the session when it is still idle once the section is held (a call in between may have
  // used it). True when it was ended or was already gone.
  bool RemoveIfIdle(const std::string& id, long long idle_timeout_seconds) const;

  // Ends every session that has been idle for longer than the timeout, in one rewrite of the session
  // file, and removes idle access-time files that no line names. Lines without an access-time file
  // are left alone. Returns the number of sessions ended, or -1 (logged) on failure.
  long long RemoveIdle(long long idle_timeout_seconds) const;

  // Ends every session of the users, in one rewrite of the session file, with their access-time
  // files, and records them in the history as ended how by by. Returns the number of sessions ended, or
  // -1 (logged) on failure.
  long long RemoveOfUsers(const std::set<std::string>& users, int how, const std::string& by) const;

  // The ids of the sessions of the users, read without the section (the file is only ever replaced
  // whole). False (logged) when the session file cannot be read; no file holds no session.
  bool IdsOfUsers(const std::set<std::string>& users, std::vector<std::string>* ids) const;

 private:
  std::string AccessPath(const std::string& id) const;
  bool RemoveLocked(const std::string& id) const;

  std::string session_file_;
  std::string access_dir_;
  std::string counter_file_;
};

// Records the web sessions of session-file lines in the history as ended how by by (empty: nobody
// named); a history that cannot be written is logged and nothing else.
void RecordEndedSessions(const std::vector<std::string>& lines, int how, const std::string& by);

}  // namespace kalocgi
