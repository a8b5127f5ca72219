// The handler fuzzers' root, built with the system library's own writers. Session ids have the host's
// form (32 or more of [A-Za-z0-9_-]); users whose names the handlers drop (a backslash, an at sign)
// have connections but no account, as on a domain member server.
#include "handler_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_root.h"
#include "kalo/kalo_sys_admin.h"

namespace kalofuzz {

namespace {

const char* const kSessionIds[] = {
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2",
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb1", "ccccccccccccccccccccccccccccccc-",
    "ddddddddddddddddddddddddddddddd_", "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeE",
};
const char* const kSessionBodies[] = {
    R"({"user":"alice","client":"192.0.2.7","login_time":1766409600,"seq":12,"agent":"Firefox on Linux"})",
    R"({"user":"alice","client":"192.0.2.7","login_time":1766409660,"seq":13,"agent":"Chrome on Linux"})",
    R"({"user":"alice","client":"192.0.2.8","login_time":1766409720,"seq":14,"agent":"Safari on macOS"})",
    R"({"user":"bob","client":"198.51.100.4","login_time":1766409780,"seq":15,"agent":"Firefox on Windows"})",
    R"({"user":"admin","client":"127.0.0.1","login_time":1766409840,"seq":16,"agent":"Firefox on Linux"})",
    R"({"user":"root","client":"::1","seq":17})",
};

struct Account {
  const char* name;
  int is_admin;
};
const Account kAccounts[] = {{"admin", 1}, {"root", 1}, {"alice", 0}, {"bob", 0}, {"carol", 0}};

struct State {
  std::string session_file;
  std::string session_content;
  std::string users_db;
  std::string users_bytes;
  std::vector<LoggedConnection> connections;
};

State& Root() {
  static State* state = new State();
  return *state;
}

void WriteSessions() {
  const State& state = Root();
  if (!WriteFile(state.session_file, state.session_content)) Fail("cannot write the session file");
  for (const char* id : kSessionIds) {
    if (!WriteFile(state.session_file + ".access.time/" + id, "")) Fail("cannot write an access-time file");
  }
}

}  // namespace

const std::vector<LoggedConnection>& LoggedConnections() { return Root().connections; }
const std::string& SessionFilePath() { return Root().session_file; }
const std::string& SessionFileContent() { return Root().session_content; }

void MakeHandlerRoot() {
  State& state = Root();
  state.session_file = RootPath("run/sessions");
  state.users_db = RootPath("etc/users.db");
  for (size_t i = 0; i < sizeof kSessionIds / sizeof kSessionIds[0]; ++i) {
    state.session_content += std::string("\"") + kSessionIds[i] + "\":" + kSessionBodies[i] + "\n";
  }
  if (mkdir((state.session_file + ".access.time").c_str(), 0700) != 0) {
    Fail("cannot make the access-time folder");
  }
  WriteSessions();

  for (const Account& account : kAccounts) {
    if (KALOUserAdd(account.name, account.is_admin, "") != 0) Fail("cannot add the user %s", account.name);
  }
  if (!ReadFile(state.users_db, &state.users_bytes)) Fail("cannot read the user database");

  // One pid per user and service, two rows for one process, a row without a process, a type code
  // that has no name, and a row whose user differs from an account's name only in case.
  state.connections = {
      {4711, "bob", "198.51.100.4", KALO_CONN_CIFS},
      {4711, "bob", "198.51.100.4", KALO_CONN_CIFS},
      {4712, "alice", "192.0.2.7", KALO_CONN_SSH},
      {4713, "alice", "192.0.2.7", KALO_CONN_SFTP},
      {4720, "ALICE", "192.0.2.8", KALO_CONN_CIFS},
      {4714, "carol", "192.0.2.9", KALO_CONN_NFS},
      {4715, "admin", "127.0.0.1", KALO_CONN_FTP},
      {4716, "root", "::1", KALO_CONN_AFP},
      {4717, "dave@realm", "192.0.2.10", KALO_CONN_TELNET},
      {4718, "DOM\\erin", "192.0.2.11", KALO_CONN_CIFS},
      {4719, "bob", "198.51.100.5", 99},
      {0, "bob", "198.51.100.6", KALO_CONN_LOGIN},
  };
  std::vector<KALO_CURCONN> records;
  for (const LoggedConnection& c : state.connections) {
    records.push_back(KALO_CURCONN{c.pid, const_cast<char*>("2026/12/22 09:15:02"), const_cast<char*>(c.from),
                                   const_cast<char*>(c.who), const_cast<char*>("share"), c.type});
  }
  if (KALOCurConnAddList(records.data(), static_cast<int>(records.size())) != 0) Fail("cannot write the log");
}

void ResetHandlerRoot() {
  WriteSessions();
  if (!WriteFile(Root().users_db, Root().users_bytes)) Fail("cannot put the user database back");
}

std::string UserDatabaseBytes() {
  std::string bytes;
  ReadFile(Root().users_db, &bytes);
  return bytes;
}

}  // namespace kalofuzz
