// The details and idle time of one current connection, for entry.cgi's details API and kaloctl: read
// from what the server knows now (the connection log, the session file and its access times, the
// feeder's details file of kalo/conn_details.h) and from the terminal's device, whose access time is
// its last input and which any user may stat. Nothing here runs a program or reads /proc.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "kalo/kalo_sys.h"

namespace kalo {

// A row as the list names it: type code, pid (the login counter for a web session), user, client.
// from empty matches any client (a service row is one process); a web row is its user and client.
struct ConnKey {
  int type = 0;
  unsigned int pid = 0;
  std::string who;
  std::string from;
};

// A web session of the session file, without its id.
struct WebSessionInfo {
  std::string user, client, login_time, agent;
  unsigned int seq = 0;        // the login counter, the list's pid of a web row
  long long last_access = -1;  // its access-time file's mtime; -1 when it cannot be read here
};

// The sessions of root's session file. False when the file cannot be read; none when it is missing.
bool ReadWebSessions(const std::string& root, std::vector<WebSessionInfo>* sessions);

// {"<seq>": last access} of the sessions whose access time could be read: what the feeder, as root,
// keeps in the details file's "web" section for a web server that may not read the access times.
Json::Value WebLastAccess(const std::vector<WebSessionInfo>& sessions);

// The details file of root (kConnDetailsFile) into *details: 1 read, 0 when there is none (*details
// untouched), -1 when it cannot be read or holds no JSON object.
int ReadConnDetails(const std::string& root, Json::Value* details);

class ConnDetailsReader {
 public:
  // Reads the library's root: the connection log, the session file and the details file. False with
  // *error when the log or the session file cannot be read; a missing or unreadable details file only
  // leaves the details unknown.
  bool Load(std::string* error);

  // The details of the row of key, or null when no such row is listed now. now: seconds since the epoch,
  // also given back as "now". Members: "type", "who", "from", "idle_seconds" (null when unknown),
  // "as_of" (when the feeder wrote its details), for a web row "web": {"sessions": [{"agent",
  // "login_time", "last_access"}]}, else "pid", "rows" ([{"time", "descr"}] of the pid's rows) and
  // by type "smb", "terminal" ({"tty", "last_input", "processes"}) or "nfs" (kalo/conn_details.h).
  Json::Value Details(const ConnKey& key, long long now) const;

  // The seconds the row of key has been idle, or null when its source does not say or it is gone.
  Json::Value IdleSeconds(const ConnKey& key, long long now) const;

 private:
  struct Row {
    unsigned int pid = 0;
    int type = 0;
    std::string time, from, who, descr;
  };
  using WebSession = WebSessionInfo;

  std::vector<const Row*> RowsOf(const ConnKey& key) const;
  std::vector<const WebSession*> SessionsOf(const ConnKey& key) const;
  Json::Value IdleOf(const ConnKey& key, const std::vector<const Row*>& rows,
                     const std::vector<const WebSession*>& sessions, long long now) const;

  std::vector<Row> rows_;
  std::vector<WebSession> sessions_;
  Json::Value details_;
};

// The terminal's last input as seconds since the epoch, from /dev/TTY's access time; -1 when tty is no
// terminal name ("pts/N", "ttyN", "ttySN") or cannot be read.
long long TerminalLastInput(const std::string& tty);

}  // namespace kalo
