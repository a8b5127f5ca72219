// Building the fixtures. Reports are written by hand rather than through a JSON library so that a
// test decides every byte, invalid UTF-8 included.
#include "fixtures.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "programs.h"

namespace synctest {

// Each text is copied into a fixed-size array field, so the lengths below come from the field, not
// from the text.
struct utmp UtmpRecord(short type, pid_t pid, const std::string& user, const std::string& line,
                       const std::string& host, time_t login_time) {
  struct utmp record;
  // Zeroing first ends every text shorter than its field with a NUL and leaves the bytes that are
  // not set below equal in all records.
  memset(&record, 0, sizeof(record));
  record.ut_type = type;
  record.ut_pid = pid;
  // A text that fills its field gets no terminating NUL: with glibc's 32-byte ut_user, a 40-byte
  // name keeps its first 32 bytes. A reader has to stop at the field's size.
  memcpy(record.ut_user, user.data(), std::min(user.size(), sizeof(record.ut_user)));
  memcpy(record.ut_line, line.data(), std::min(line.size(), sizeof(record.ut_line)));
  memcpy(record.ut_host, host.data(), std::min(host.size(), sizeof(record.ut_host)));
  record.ut_tv.tv_sec = static_cast<int32_t>(login_time);
  return record;
}

// The records follow each other with no header or separator, as in a utmp file, so n records give
// n * sizeof(struct utmp) bytes and none give an empty string.
std::string UtmpBytes(const std::vector<struct utmp>& records) {
  std::string bytes;
  for (const struct utmp& record : records)
    bytes.append(reinterpret_cast<const char*>(&record), sizeof(record));
  return bytes;
}

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative, pass the
  // test for control characters and be escaped instead of copied.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      // An escape is six characters and its NUL, which fits: a newline, value 10, is written with
      // the digits 000a.
      char escape[8];
      snprintf(escape, sizeof(escape), "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

namespace {

// Sessions and tree connections both take their server_id from here, so the two sides of one
// connection name the same process; only the pid varies.
std::string ServerId(const std::string& pid) {
  return "{\"pid\": " + JsonText(pid) +
         ", \"task_id\": \"0\", \"vnn\": \"4294967295\", \"unique_id\": \"3364911571688708969\"}";
}

}  // namespace

// One pass fills both objects. A session is described by the first tree connection that names it:
// if two entries share a session_id but differ in user, the session keeps the first user, while
// both connections are still listed.
std::string SmbStatusReport(const std::vector<SmbTcon>& tcons) {
  std::string sessions, tree;
  std::map<std::string, bool> written;
  for (const SmbTcon& t : tcons) {
    // Looking up an unknown id inserts it as false, so the first sight of a session needs no
    // separate case.
    if (!written[t.session_id]) {
      written[t.session_id] = true;
      sessions += std::string(sessions.empty() ? "" : ",\n") + "    " + JsonText(t.session_id) +
                  ": {\"session_id\": " + JsonText(t.session_id) + ", \"server_id\": " + ServerId(t.pid) +
                  ", \"uid\": 1001, \"gid\": 1001, \"username\": " + JsonText(t.user) +
                  ", \"groupname\": " + JsonText(t.user) + ", \"remote_machine\": " + JsonText(t.machine) +
                  ", \"hostname\": " + JsonText("ipv4:" + t.machine + ":54074") +
                  ", \"session_dialect\": \"SMB3_11\"" +
                  ", \"encryption\": {\"cipher\": \"-\", \"degree\": \"none\"}" +
                  ", \"signing\": {\"cipher\": \"AES-128-GMAC\", \"degree\": \"partial\"}}";
    }
    // The id is the entry's position plus 1000000, so the third is 1000002. The subtraction needs
    // t to be a reference into tcons; a copy would have an unrelated address.
    const std::string tcon_id = std::to_string(1000000 + (&t - tcons.data()));
    tree += std::string(tree.empty() ? "" : ",\n") + "    " + JsonText(tcon_id) +
            ": {\"service\": " + JsonText(t.service) + ", \"server_id\": " + ServerId(t.pid) +
            ", \"tcon_id\": " + JsonText(tcon_id) + ", \"session_id\": " + JsonText(t.session_id) +
            ", \"machine\": " + JsonText(t.machine) + ", \"connected_at\": " + JsonText(t.connected_at) +
            ", \"encryption\": {\"cipher\": \"-\", \"degree\": \"none\"}" +
            ", \"signing\": {\"cipher\": \"-\", \"degree\": \"none\"}}";
  }
  // With no tcons both objects come out empty and the report is still valid JSON.
  return "{\n  \"timestamp\": \"2026-12-22T16:05:51.231454+0000\",\n  \"version\": \"4.17.12-Debian\",\n"
         "  \"smb_conf\": \"/etc/samba/smb.conf\",\n  \"sessions\": {\n" +
         sessions + "\n  },\n  \"tcons\": {\n" + tree + "\n  },\n  \"open_files\": {}\n}\n";
}

std::string SmbStatusReportOfSize(int n, unsigned int first_pid) {
  std::vector<SmbTcon> tcons;
  for (int i = 0; i < n; ++i) {
    const std::string number = std::to_string(i);
    tcons.push_back({std::to_string(500000 + i), std::to_string(first_pid + i), "user" + number,
                     "192.0.2." + std::to_string(i % 250 + 1), "share" + std::to_string(i % 20),
                     "2026-12-22T16:05:48.220624+00:00"});
  }
  return SmbStatusReport(tcons);
}

// For an unknown pid the outputs keep what the caller had in them.
bool FakeProcessTable::Lookup(pid_t pid, std::string* name, pid_t* parent) const {
  auto found = processes_.find(pid);
  if (found == processes_.end()) return false;
  *name = found->second.first;
  *parent = found->second.second;
  return true;
}

bool FakeProcessMap::Lookup(pid_t pid, std::string* name, pid_t* parent) const {
  const auto it = processes_.find(pid);
  if (it == processes_.end()) return false;
  *name = it->second.name;
  *parent = it->second.parent;
  return true;
}

// The map is ordered, so the pids come out ascending, whatever order the test listed them in.
std::vector<pid_t> FakeProcessMap::AllPids() const {
  std::vector<pid_t> pids;
  for (const auto& entry : processes_) pids.push_back(entry.first);
  return pids;
}

// An empty text means either an unknown pid or a process given no command line; Lookup tells the
// two apart.
std::string FakeProcessMap::CommandLine(pid_t pid) const {
  const auto it = processes_.find(pid);
  return it == processes_.end() ? std::string() : it->second.cmdline;
}

std::string FakeProcessMap::Executable(pid_t pid) const {
  const auto it = processes_.find(pid);
  return it == processes_.end() ? std::string() : it->second.exe;
}

bool WriteScript(const std::string& path, const std::string& body) {
  {
    // The inner block closes the stream before the script can be run: Linux refuses to execute a
    // file that is still open for writing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body << "\n";
    if (!out) return false;
  }
  return chmod(path.c_str(), 0755) == 0;
}

// Binding to port 0, which address holds after its zero initialisation, makes the kernel pick a
// free port, and getsockname then tells which.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // Closing gives the port up so that the program under test can bind it; nothing reserves it in
  // between.
  close(fd);
  return port;
}

bool WaitForPort(int port, int timeout_ms) {
  return WaitUntil(
      [port] {
        // Each try takes a new socket, since one whose connect failed cannot be relied on for
        // another. The try that succeeds reaches the server as a connection that closes without
        // sending anything.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected =
            connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0;
        close(fd);
        return connected;
      },
      timeout_ms);
}

// The monotonic clock keeps a change of the system time from stretching or cutting the wait. The
// time condition itself takes is not bounded, so it should return quickly.
bool WaitUntil(const std::function<bool()>& condition, int timeout_ms) {
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (condition()) return true;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still add up: from 10.9 s to 12.1 s is 2000 - 800 =
    // 1200 ms.
    const long long elapsed = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    // The last check catches a condition that came true after the one above; even a timeout of 0
    // checks at least once.
    if (elapsed >= timeout_ms) return condition();
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

std::vector<LogRow> ReadLogRows(const std::string& root) {
  std::vector<LogRow> rows;
  const std::string path = root + "/var/connlog.db";
  if (access(path.c_str(), F_OK) != 0) return rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed too;
    // closing null does nothing.
    sqlite3_close(db);
    return rows;
  }
  // The program under test may be writing at this moment; without the timeout a locked database
  // would end the reading at once.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT source, pid, type, user, client, descr, time FROM connections ORDER BY id",
                         -1, &stmt, nullptr) == SQLITE_OK) {
    // A NULL column reads as an empty text. The length comes from SQLite, so a text with a NUL
    // byte inside is kept whole.
    auto text = [stmt](int column) {
      const unsigned char* value = sqlite3_column_text(stmt, column);
      return value != nullptr ? std::string(reinterpret_cast<const char*>(value),
                                            static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
                              : std::string();
    };
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      LogRow row;
      row.source = text(0);
      // Read as 64 bits because an unsigned pid above 2147483647 does not fit SQLite's int.
      row.pid = static_cast<unsigned int>(sqlite3_column_int64(stmt, 1));
      row.type = sqlite3_column_int(stmt, 2);
      row.who = text(3);
      row.from = text(4);
      row.descr = text(5);
      row.time = text(6);
      rows.push_back(row);
    }
  }
  // The statement goes first: sqlite3_close refuses to close a connection that still has one.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

std::vector<LogRow> RowsOf(const std::vector<LogRow>& rows, const std::string& source) {
  std::vector<LogRow> of;
  for (const LogRow& row : rows) {
    if (row.source == source) of.push_back(row);
  }
  return of;
}

}  // namespace synctest

namespace synctest {

// The output is parsed whatever the exit status, and run must not be null.
Json::Value CallWebApi(const std::string& root, const std::string& user, const std::string& method,
                       const std::vector<std::string>& params, kalotest::RunResult* run) {
  const std::vector<std::string> argv = kalotest::WebapiArgv(root, user, method, params);
  kalotest::RunOptions options;
  options.timeout_seconds = 60;
  *run = kalotest::RunProgram(argv, options);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value envelope;
  std::string errors;
  if (!reader->parse(run->out.data(), run->out.data() + run->out.size(), &envelope, &errors))
    return Json::Value();
  return envelope;
}

Json::Value FindListed(const std::string& root, const std::string& type, const std::string& who) {
  kalotest::RunResult run;
  const Json::Value answer = CallWebApi(root, "admin", "list", {"limit=1000"}, &run);
  // The type is checked first because JsonCpp does not allow looking up a member in a value such
  // as a text or a number.
  if (!answer.isObject() || !answer["success"].asBool()) return Json::Value();
  for (const Json::Value& item : answer["data"]["items"]) {
    if (item["type"].asString() == type && item["who"].asString() == who) return item;
  }
  return Json::Value();
}

// The values are copied as JSON values, so each keeps the type "list" gave it.
std::string ServiceElement(const Json::Value& item) {
  Json::Value element;
  element["pid"] = item["pid"];
  element["who"] = item["who"];
  element["from"] = item["from"];
  element["type"] = item["type"];
  return Json::writeString(Json::StreamWriterBuilder(), element);
}

namespace {

// A /proc file read with read(2): a process that ends while it is read fails the read (ESRCH), which a
// stream buffer would throw for.
std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  // Files in /proc report a size of 0, so the text is read until read returns nothing more.
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

std::vector<pid_t> ProcessesWithArgument(const std::string& text) {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (const struct dirent* entry = readdir(proc)) {
    // Names that are not numbers, such as "self", give 0 and are skipped. The test's own process
    // is left out because its arguments may hold the text too.
    const pid_t pid = static_cast<pid_t>(atol(entry->d_name));
    if (pid <= 0 || pid == getpid()) continue;
    // Arguments are separated by NUL bytes here, so text has to lie within one argument. A killed
    // process not yet reaped has an empty command line and no longer counts.
    if (ReadProcFile(std::string("/proc/") + entry->d_name + "/cmdline").find(text) != std::string::npos) {
      pids.push_back(pid);
    }
  }
  closedir(proc);
  return pids;
}

}  // namespace

bool KillProcessesWithArgument(const std::string& text, int timeout_ms) {
  // An empty text would be found in every command line and so kill every process the test may
  // signal.
  if (text.empty()) return false;
  return WaitUntil(
      [&text] {
        // Each round lists anew, so a child started since the last one is killed as well, and
        // success needs a listing that finds none.
        const std::vector<pid_t> left = ProcessesWithArgument(text);
        for (pid_t pid : left) kill(pid, SIGKILL);
        return left.empty();
      },
      timeout_ms);
}

bool ProcessNameContains(pid_t pid, const std::string& name) {
  const std::string comm = ReadProcFile("/proc/" + std::to_string(pid) + "/comm");
  // The kernel keeps at most 15 bytes of a name: kalo-fake-ganesha reads as kalo-fake-ganes, so a
  // longer name is never found.
  return comm.substr(0, comm.find('\n')).find(name) != std::string::npos;
}

}  // namespace synctest
