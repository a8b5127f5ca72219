// Fixtures of the sync's tests: login records made with the C library's struct, smbstatus reports
// written the way Samba writes them, a process table a test fills, scripts that stand in for
// programs, the rows of a connection log, and waiting for a condition with a bound.
#pragma once

#include <json/json.h>
#include <sys/types.h>
#include <time.h>
#include <utmp.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "process_table.h"
#include "run_program.h"

namespace synctest {

// One login record; texts are copied byte for byte and cut to their fields.
struct utmp UtmpRecord(short type, pid_t pid, const std::string& user, const std::string& line,
                       const std::string& host, time_t login_time);
std::string UtmpBytes(const std::vector<struct utmp>& records);

// One tree connection of a report and its session.
struct SmbTcon {
  std::string session_id;
  std::string pid;  // as Samba writes it, a decimal text
  std::string user;
  std::string machine;
  std::string service;
  std::string connected_at;
};

// A JSON text of s with the escapes JSON needs; bytes from 0x80 up are left as they are, so invalid
// UTF-8 reaches the reader unchanged.
std::string JsonText(const std::string& s);

// A report of smbstatus --json (Samba 4.17's form) holding tcons and their sessions.
std::string SmbStatusReport(const std::vector<SmbTcon>& tcons);

// n sessions with one tree connection each, from processes first_pid, first_pid + 1, ...
std::string SmbStatusReportOfSize(int n, unsigned int first_pid);

class FakeProcessTable : public kalosync::ProcessTable {
 public:
  void Add(pid_t pid, const std::string& name, pid_t parent) { processes_[pid] = {name, parent}; }
  bool Lookup(pid_t pid, std::string* name, pid_t* parent) const override;

 private:
  std::map<pid_t, std::pair<std::string, pid_t>> processes_;
};

// A process of FakeProcessMap.
struct FakeProcess {
  std::string name;
  pid_t parent = 0;
  std::string cmdline;
  std::string exe;
};

// A process table that also lists its processes, their command lines and executables, as the
// machine's does.
class FakeProcessMap : public kalosync::ProcessTable {
 public:
  explicit FakeProcessMap(std::map<pid_t, FakeProcess> processes) : processes_(std::move(processes)) {}
  bool Lookup(pid_t pid, std::string* name, pid_t* parent) const override;
  std::vector<pid_t> AllPids() const override;
  std::string CommandLine(pid_t pid) const override;
  std::string Executable(pid_t pid) const override;

 private:
  std::map<pid_t, FakeProcess> processes_;
};

// Writes an executable shell script at path. Returns false on failure.
bool WriteScript(const std::string& path, const std::string& body);

// A TCP port of 127.0.0.1 that was free a moment ago, 0 when none could be had.
int FreePort();
// True once something accepts connections on 127.0.0.1:port, within timeout_ms.
bool WaitForPort(int port, int timeout_ms);
// Checks condition until it holds, at most timeout_ms; returns its last value.
bool WaitUntil(const std::function<bool()>& condition, int timeout_ms);

// A row of the connection log with the source that wrote it.
struct LogRow {
  std::string source;
  unsigned int pid = 0;
  int type = 0;
  std::string who, from, descr, time;
};
// Every row of root's connection log in insertion order; empty when there is no log.
std::vector<LogRow> ReadLogRows(const std::string& root);
// The rows of one source.
std::vector<LogRow> RowsOf(const std::vector<LogRow>& rows, const std::string& source);

}  // namespace synctest

namespace synctest {

// One call through kalo-webapi on root as user; the answer's envelope, or null when it printed none
// (*run tells why).
Json::Value CallWebApi(const std::string& root, const std::string& user, const std::string& method,
                       const std::vector<std::string>& params, kalotest::RunResult* run);

// The list item of a connection of type for who, or null when "list" shows none.
Json::Value FindListed(const std::string& root, const std::string& type, const std::string& who);

// The request element of "kick_connection" that names a listed item.
std::string ServiceElement(const Json::Value& item);

// Kills every process whose command line contains text (a test's unique path) and waits for them to
// go, at most timeout_ms. Such processes were all started by the test's own server.
bool KillProcessesWithArgument(const std::string& text, int timeout_ms);

// True when /proc/<pid>/comm contains name.
bool ProcessNameContains(pid_t pid, const std::string& name);

}  // namespace synctest
