// The session file is read as a state file (no link, no FIFO, bounded) and its lines with the
// library's record reader; an access-time file is named by an id of the session file, checked to be
// one, so no text of a request ever becomes a path. Where the web server's user may not read the
// access-time folder (a root served by root), a web session's last access is unknown.
#include "conn_details.h"

#include <errno.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <json/reader.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "kalo/conn_details.h"
#include "kalo/kalo_sys_admin.h"
#include "kalo/state_file.h"

namespace kalo {

namespace {

// Caps at 67,108,864 bytes what one file can make this process hold in memory; a file of exactly
// that size is still read.
constexpr size_t kMaxFileBytes = 64u << 20;

// Reads a regular file without following a link. 1 read, 0 missing, -1 otherwise.
int ReadFile(const std::string& path, std::string* text) {
  // The size from the open is only a first test. The file may grow while it is read, so the loop
  // counts again and gives up once the text would pass the cap. On -1 the text may hold a part of
  // the file, so callers must not use it then.
  struct stat st;
  const int fd = OpenStateFile(AT_FDCWD, path.c_str(), O_RDONLY, 0, &st);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  if (static_cast<size_t>(st.st_size) > kMaxFileBytes) {
    close(fd);
    return -1;
  }
  text->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The test for a negative n comes first, because the cast would turn -1 into a huge size.
    if (n < 0 || text->size() + static_cast<size_t>(n) > kMaxFileBytes) {
      close(fd);
      return -1;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return 1;
}

// The id becomes a file name in LastAccessOf, so neither a slash nor a dot may pass: no accepted
// id can climb out of the folder or name a hidden file.
bool IsSessionIdText(const std::string& id) {
  if (id.size() < 32 || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The whole rest after the prefix must be one to six digits, so "pts/12" passes while "pts/ptmx",
// "tty" and "pts/../sda" do not. "ttyS" has to be tried before "tty": "ttyS0" under the shorter
// prefix would leave "S0", which is not a number.
bool IsTerminalName(const std::string& tty) {
  std::string digits;
  if (tty.compare(0, 4, "pts/") == 0 || tty.compare(0, 4, "ttyS") == 0) {
    digits = tty.substr(4);
  } else if (tty.compare(0, 3, "tty") == 0) {
    digits = tty.substr(3);
  } else {
    return false;
  }
  return !digits.empty() && digits.size() <= 6 && digits.find_first_not_of("0123456789") == std::string::npos;
}

// Returns a reference into details, or to one shared null value, so a caller can test the result's
// type without asking first whether anything was found. The reference lasts only as long as
// details is unchanged. The object tests are needed because looking up a member in a JSON value of
// another kind is an error in jsoncpp.
const Json::Value& Section(const Json::Value& details, const char* section, const std::string& key) {
  static const Json::Value kNull;
  if (!details.isObject() || !details[section].isObject()) return kNull;
  const Json::Value* found = details[section].find(key.data(), key.data() + key.size());
  return found != nullptr ? *found : kNull;
}

// An NFS client's details: the kernel server's, else nfs-ganesha's.
const Json::Value& NfsClient(const Json::Value& details, const std::string& from) {
  const Json::Value& kernel = Section(details, "nfs", from);
  return kernel.isObject() ? kernel : Section(details, "nfs_ganesha", from);
}

// Null means unknown, which is not the same as 0. A time ahead of now, as after a clock change,
// counts as 0: with now 1060, a last of 1000 gives 60 and a last of 1070 gives 0.
Json::Value IdleSince(long long last, long long now) {
  if (last < 0) return Json::Value();
  return static_cast<Json::Int64>(now > last ? now - last : 0);
}

}  // namespace

long long TerminalLastInput(const std::string& tty) {
  if (!IsTerminalName(tty)) return -1;
  struct stat st;
  // The name was checked above, so the path stays among the terminals under /dev. Only a character
  // device counts, as another file's access time says nothing about input.
  if (stat(("/dev/" + tty).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
  return static_cast<long long>(st.st_atime);
}

namespace {

// The login counter of a session record: its one member, keyed by the id, holds the fields.
unsigned int SeqOf(json_object* record) {
  json_object* fields = nullptr;
  json_object_iterator it = json_object_iter_begin(record);
  const json_object_iterator end = json_object_iter_end(record);
  if (!json_object_iter_equal(&it, &end)) fields = json_object_iter_peek_value(&it);
  json_object* seq = nullptr;
  // A missing or non-integer counter gives 0, and the session is still listed.
  if (fields != nullptr && json_object_object_get_ex(fields, "seq", &seq) &&
      json_object_is_type(seq, json_type_int)) {
    return static_cast<unsigned int>(json_object_get_int64(seq));
  }
  return 0;
}

// The session's last access, from its access-time file; -1 when there is none.
long long LastAccessOf(const std::string& root, const std::string& id) {
  struct stat st;
  // The id is checked before it is joined to the path, and lstat with the regular-file test keeps
  // a link from lending its target's time.
  if (IsSessionIdText(id) && lstat((root + "/run/sessions.access.time/" + id).c_str(), &st) == 0 &&
      S_ISREG(st.st_mode)) {
    return static_cast<long long>(st.st_mtime);
  }
  return -1;
}

// One line of the session file; false for a line that holds no session.
bool ParseSessionLine(const std::string& root, const std::string& line, WebSessionInfo* session) {
  json_object* record = nullptr;
  const char *from = nullptr, *user = nullptr, *id = nullptr, *login_time = nullptr, *agent = nullptr;
  const bool parsed = KaloCgiJsonRecordInit(&record, line.c_str()) != 0 &&
                      KaloCgiJsonRecordParse(record, &from, &user, &id, &login_time, &agent) != 0;
  if (parsed) {
    session->user = user ? user : "";
    session->client = from ? from : "";
    session->login_time = login_time ? login_time : "";
    session->agent = agent ? agent : "";
    session->seq = SeqOf(record);
    // An unreadable access time leaves last_access at its default of -1, which Load may then fill
    // from the details file.
    const long long last = LastAccessOf(root, id ? id : "");
    if (last >= 0) session->last_access = last;
  }
  // Released last, since SeqOf still reads the record above, and also when the record was made but
  // its fields did not parse.
  if (record != nullptr) json_object_put(record);
  return parsed;
}

}  // namespace

bool ReadWebSessions(const std::string& root, std::vector<WebSessionInfo>* sessions) {
  sessions->clear();
  std::string text;
  // A missing file gives 0 with the text still empty, so the loop does not run and the result is
  // success with no sessions.
  if (ReadFile(root + "/run/sessions", &text) < 0) return false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline is still taken: start then moves one past the end and the loop
    // stops. Empty lines and lines that do not parse are skipped without failing the whole read.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    WebSessionInfo session;
    if (!line.empty() && ParseSessionLine(root, line, &session)) sessions->push_back(std::move(session));
  }
  return true;
}

int ReadConnDetails(const std::string& root, Json::Value* details) {
  std::string text;
  const int read = ReadFile(root + kConnDetailsFile, &text);
  if (read <= 0) return read;
  Json::CharReaderBuilder builder;
  // Bounds the nesting the recursive parser accepts, so a deeply nested file cannot use up the
  // stack.
  builder["stackLimit"] = 32;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // Parsed into a local value first, so *details also keeps its old content when the file is bad.
  Json::Value parsed;
  if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors) || !parsed.isObject())
    return -1;
  *details = std::move(parsed);
  return 1;
}

// Sessions with an unknown time are left out rather than stored as -1, so Load finds null for
// them. The key is the counter in decimal, the same text Load looks up; of two sessions with one
// counter the later wins.
Json::Value WebLastAccess(const std::vector<WebSessionInfo>& sessions) {
  Json::Value web(Json::objectValue);
  for (const WebSessionInfo& session : sessions) {
    if (session.last_access >= 0)
      web[std::to_string(session.seq)] = static_cast<Json::Int64>(session.last_access);
  }
  return web;
}

// Everything is cleared first, so nothing of an earlier load mixes with this one. Pointers handed
// out by RowsOf and SessionsOf point into these vectors and do not survive another call.
bool ConnDetailsReader::Load(std::string* error) {
  rows_.clear();
  sessions_.clear();
  details_ = Json::Value();
  KALO_CURCONN* records = nullptr;
  const int count = KALOCurConnGet(&records);
  if (count < 0) {
    *error = "the connection log cannot be read";
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const KALO_CURCONN& r = records[i];
    rows_.push_back({r.pid, r.type, r.time ? r.time : "", r.from ? r.from : "", r.who ? r.who : "",
                     r.descr ? r.descr : ""});
  }
  free(records);

  const std::string root = KALORootDir();
  if (!ReadWebSessions(root, &sessions_)) {
    *error = "the session file cannot be read";
    return false;
  }
  // The result is ignored on purpose: without a usable file details_ stays null, and Section then
  // answers null to each lookup.
  ReadConnDetails(root, &details_);
  // Where this process may not read the access times, the feeder's copy of them tells.
  for (WebSession& session : sessions_) {
    const Json::Value& kept = Section(details_, "web", std::to_string(session.seq));
    // A time read here directly wins over the feeder's copy, which is only as new as its last
    // write.
    if (session.last_access < 0 && kept.isInt64()) session.last_access = kept.asInt64();
  }
  return true;
}

// An empty who matches any user, just as an empty from matches any client. Web rows are left to
// SessionsOf, so for one key at most one of the two lists has entries.
std::vector<const ConnDetailsReader::Row*> ConnDetailsReader::RowsOf(const ConnKey& key) const {
  std::vector<const Row*> rows;
  if (key.type == KALO_CONN_HTTP) return rows;
  for (const Row& row : rows_) {
    if (row.type == key.type && row.pid == key.pid && (key.from.empty() || row.from == key.from) &&
        (key.who.empty() || row.who == key.who)) {
      rows.push_back(&row);
    }
  }
  return rows;
}

std::vector<const ConnDetailsReader::WebSession*> ConnDetailsReader::SessionsOf(const ConnKey& key) const {
  std::vector<const WebSession*> sessions;
  if (key.type != KALO_CONN_HTTP) return sessions;
  for (const WebSession& session : sessions_) {
    // Both must be equal here, with no wildcard for an empty field, and the pid is not compared:
    // all sessions of one user from one client belong to the same row.
    if (session.user == key.who && session.client == key.from) sessions.push_back(&session);
  }
  return sessions;
}

// A web row is as idle as its most recently used session: accesses at 900 and 950 with now 1000
// give 50. Other types use the first matching row, with the terminal named in its descr or the
// client address in its from. Types without such a source give null.
Json::Value ConnDetailsReader::IdleOf(const ConnKey& key, const std::vector<const Row*>& rows,
                                      const std::vector<const WebSession*>& sessions, long long now) const {
  if (key.type == KALO_CONN_HTTP) {
    long long last = -1;
    for (const WebSession* session : sessions) {
      // One session whose access time is unknown leaves the row's idle time unknown.
      if (session->last_access < 0) return Json::Value();
      last = std::max(last, session->last_access);
    }
    return IdleSince(last, now);
  }
  if (rows.empty()) return Json::Value();
  if (key.type == KALO_CONN_SSH || key.type == KALO_CONN_TELNET || key.type == KALO_CONN_LOGIN) {
    return IdleSince(TerminalLastInput(rows[0]->descr), now);
  }
  if (key.type == KALO_CONN_NFS || key.type == KALO_CONN_AFP) {
    const Json::Value& client = key.type == KALO_CONN_NFS ? NfsClient(details_, rows[0]->from)
                                                          : Section(details_, "afp", rows[0]->from);
    if (client.isObject() && client["last_activity"].isInt64()) {
      return IdleSince(client["last_activity"].asInt64(), now);
    }
  }
  return Json::Value();
}

Json::Value ConnDetailsReader::IdleSeconds(const ConnKey& key, long long now) const {
  return IdleOf(key, RowsOf(key), SessionsOf(key), now);
}

Json::Value ConnDetailsReader::Details(const ConnKey& key, long long now) const {
  const std::vector<const Row*> rows = RowsOf(key);
  const std::vector<const WebSession*> sessions = SessionsOf(key);
  // Past this line a key that is not a web one has at least one row, which makes each rows[0]
  // below valid.
  if (rows.empty() && sessions.empty()) return Json::Value();
  Json::Value out(Json::objectValue);
  out["type"] = key.type;
  // Taken from the row, since the key may have left who or from empty to match any.
  out["who"] = key.type == KALO_CONN_HTTP ? key.who : rows[0]->who;
  out["from"] = key.type == KALO_CONN_HTTP ? key.from : rows[0]->from;
  out["idle_seconds"] = IdleOf(key, rows, sessions, now);
  // The page counts "ago" on the server's clock, as it counts durations.
  out["now"] = static_cast<Json::Int64>(now);
  out["as_of"] = details_.isObject() && details_["written"].isInt64() ? details_["written"] : Json::Value();
  if (key.type == KALO_CONN_HTTP) {
    Json::Value list(Json::arrayValue);
    for (const WebSession* session : sessions) {
      Json::Value entry(Json::objectValue);
      entry["agent"] = session->agent;
      entry["login_time"] = session->login_time;
      entry["last_access"] = session->last_access >= 0
                                 ? Json::Value(static_cast<Json::Int64>(session->last_access))
                                 : Json::Value();
      list.append(entry);
    }
    out["web"]["sessions"] = list;
    return out;
  }
  out["pid"] = key.pid;
  Json::Value list(Json::arrayValue);
  for (const Row* row : rows) {
    Json::Value entry(Json::objectValue);
    entry["time"] = row->time;
    entry["descr"] = row->descr;
    list.append(entry);
  }
  out["rows"] = list;
  const std::string pid = std::to_string(key.pid);
  switch (key.type) {
    case KALO_CONN_CIFS:
      out["smb"] = Section(details_, "smb", pid);
      break;
    case KALO_CONN_SSH:
    case KALO_CONN_SFTP:
    case KALO_CONN_TELNET:
    case KALO_CONN_LOGIN: {
      Json::Value terminal(Json::objectValue);
      const std::string& tty = rows[0]->descr;
      // A descr that is no terminal name gives null here, and null for last_input too, as
      // TerminalLastInput makes the same check.
      terminal["tty"] = IsTerminalName(tty) ? Json::Value(tty) : Json::Value();
      const long long input = TerminalLastInput(tty);
      terminal["last_input"] = input >= 0 ? Json::Value(static_cast<Json::Int64>(input)) : Json::Value();
      // The device is asked now, but the processes come from the feeder's file and are as old as
      // "as_of".
      const Json::Value& kept = Section(details_, "terminals", pid);
      terminal["processes"] =
          kept.isObject() && kept["processes"].isArray() ? kept["processes"] : Json::Value();
      out["terminal"] = terminal;
      break;
    }
    case KALO_CONN_NFS:
      out["nfs"] = NfsClient(details_, rows[0]->from);
      break;
    // The remaining types have only the common members and their rows; AFP is among them, though
    // IdleOf does use its details.
    default:
      break;
  }
  return out;
}

}  // namespace kalo
