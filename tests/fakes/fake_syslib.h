// A test double of the system library: every call answers from the table below, which a test fills, and
// records what it was asked. It is linked into the module's unit tests in place of libkalosys.so.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kalo/kalo_history.h"
#include "kalo/kalo_sys_admin.h"

namespace fake {

struct Record {
  unsigned int pid;
  std::string time;
  std::string from;
  std::string who;
  std::string descr;
  int type;
};

struct User {
  bool admin = false;
  bool disabled = false;
};

struct SetLineCall {
  std::string path;
  std::string key;
};

struct UserSetCall {
  std::vector<std::string> names;
  std::vector<int> disabled;
};

struct SysTable {
  // Connection log: records, or a negative result for a failing read.
  std::vector<Record> cur_conn;
  int cur_conn_result = 0;  // negative: fail; otherwise the records above are returned
  int cur_conn_calls = 0;

  // Web login log.
  std::vector<Record> login_log;
  int login_log_result = 0;
  int login_log_calls = 0;
  std::string login_log_path;

  // Upper-casing: ASCII letters and a few Latin-1 letters; texts listed here fail (-1).
  std::set<std::string> upper_fails;
  int upper_calls = 0;

  // Keyed lines: ORVEXFileGetLine answers lines[path] (a missing path: get_line_missing).
  std::map<std::string, std::string> lines;
  int get_line_missing = 0;
  std::vector<std::string> get_line_paths;
  // ORVEXFileSetLine: keys in set_line_fails give -1; every call is recorded.
  std::set<std::string> set_line_fails;
  std::vector<SetLineCall> set_line_calls;

  // Command lines by pid for ORVEXProcCmdlineHasStr.
  std::map<int, std::string> cmdlines;

  // CGI critical section: a negative begin_result is a failure.
  int begin_result = 7;
  int begin_calls = 0;
  int end_calls = 0;
  int open_sections = 0;
  int critical_section_key = 42;
  std::vector<int> begin_keys;
  std::vector<int> begin_timeouts;
  // Lines that KaloCgiJsonRecordInit rejects even when they parse.
  std::set<std::string> bad_record_lines;
  int records_alive = 0;  // json objects made by the record reader and not yet put

  // User database.
  std::map<std::string, User> users;
  std::set<std::string> user_get_fails;  // KALOUserGet negative for these names
  int user_set_result = 0;               // negative: refused
  int user_set_error = 0;                // error code recorded on a refusal
  std::vector<UserSetCall> user_set_calls;
  std::vector<std::string> user_get_calls;
  bool mresult_alloc_fails = false;
  bool szlist_alloc_fails = false;
  bool szlist_push_fails = false;
  int users_alive = 0;  // records handed out and not yet freed

  // Root service: in_use is KALORootServiceInUse; the module's forwarded calls record what they were
  // sent and answer end_processes_result (negative: fail, gone all 0; else the ended count, with
  // end_processes_gone by pid) and end_web_sessions_result (negative: fail; else lines removed).
  bool root_service_in_use = false;
  std::vector<std::vector<Record>> end_processes_calls;
  std::vector<int> end_processes_how;  // the history's "how" of each call
  // What the termination path recorded in the history, and what recording answers (negative: fail).
  struct HistoryEnd {
    Record record;
    int how;
    std::string by;
  };
  std::vector<HistoryEnd> history_ends;
  // The web sessions' lines the module recorded, with how and by, and the "how" of each service call.
  struct HistoryWebEnd {
    std::string line;
    int how;
    std::string by;
  };
  std::vector<HistoryWebEnd> history_web_ends;
  std::vector<int> end_web_sessions_how;
  int history_result = 0;
  std::set<unsigned int> end_processes_gone;
  int end_processes_result = 0;
  std::vector<std::vector<std::string>> end_web_sessions_calls;
  int end_web_sessions_result = 0;

  // Error state.
  int last_error = 0;

  // Connections the module reported ended for the audit line (KALOAuditCountEnded).
  int audit_ended = 0;

  // Localisation: texts by key; a missing key gives the default, else the key.
  std::map<std::string, std::string> texts = {
      {"log_time", "Time"},
      {"log_account", "User"},
      {"log_client", "Client"},
      {"log_resource", "Resource"},
      {"log_link_current_conn", "Current Connections"},
  };
  int bundles_alive = 0;
  int bundles_made = 0;

  // System log messages, formatted.
  std::vector<std::string> syslog;
};

// The table of the running test. Reset() gives a fresh one (keeping the localisation texts).
SysTable& Sys();
void Reset();

// True when some captured message contains text.
bool Logged(const std::string& text);

}  // namespace fake
