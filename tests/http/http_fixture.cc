// The fixture's parts. Failed logins cost no extra time here (KALO_LOGIN_FAIL_MS=0), so the tests of
// wrong passwords stay fast; what they answer does not depend on that time.
#include "http_fixture.h"

#include <fcntl.h>
#include <json/reader.h>
#include <json/writer.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "kalo/kalo_sys.h"

namespace kalohttp {

// The fixture gives a test a root with these three accounts and a lighttpd serving entry.cgi on
// it. SetUp adds the accounts first and starts the server last, because the server's options carry
// the root's path and the environment of the system log capture. A test's API call passes through
// Call, which turns an ApiCall into a form with cookie and token headers, sends it and parses the
// body into an ApiReply. Other helpers go round HTTP to the tools, the account library and the
// files under the same root_, to arrange or check what entry.cgi works on.
const TestUser kAdmin = {"admin", "admin-Secret-1", true};
const TestUser kAlice = {"alice", "alice-Secret-2", false};
const TestUser kBob = {"bob", "bob-Secret-3", false};

namespace {

// The parser's message is dropped, so callers report the text themselves. The builder's defaults
// are lenient: a bare number or string passes as a document, which is why code() still asks for an
// object.
bool ParseJson(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  return Json::parseFromStream(builder, in, value, &errors);
}

// Serves as the query string of a GET and as the body of a POST. Names and values are both
// escaped, so an & or = within a JSON value cannot split its pair. The version is fixed at 1.
std::string FormBody(const ApiCall& call) {
  std::string body = "api=" + UrlEncode(call.api) + "&version=1&method=" + UrlEncode(call.method);
  for (const auto& param : call.params) body += "&" + UrlEncode(param.first) + "=" + UrlEncode(param.second);
  return body;
}

}  // namespace

// The quotes are part of the result: alice becomes "alice", seven characters long.
std::string JsonText(const std::string& text) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, Json::Value(text));
}

// The object check comes before any lookup by key, since jsoncpp rejects such a lookup on a string
// or a number. A missing key reads as null, so {"success":false} alone gives -1, while
// {"success":false,"error":{"code":119}} gives 119.
int ApiReply::code() const {
  if (!json || !envelope.isObject() || !envelope["success"].isBool()) return -1;
  if (envelope["success"].asBool()) return 0;
  const Json::Value& code = envelope["error"]["code"];
  return code.isInt() ? code.asInt() : -1;
}

void HttpTest::SetUp() {
  ASSERT_TRUE(root_.ok());
  for (const TestUser* user : {&kAdmin, &kAlice, &kBob}) {
    std::vector<std::string> args = {"add", user->name, "--password-stdin"};
    if (user->admin) args.push_back("--admin");
    const kalotest::RunResult added = Tool("kalo-user", args, std::string(user->password) + "\n");
    ASSERT_EQ(added.exit_code, 0) << added.Describe();
  }
  // The set-up's own audit lines (one per kalo-user add) are no part of what a test audits.
  ASSERT_EQ(unlink(root_.Path("var/audit.log").c_str()), 0);
  ASSERT_TRUE(root_.MakeFolder("lighttpd"));
  // Has to exist before the options are filled, as its Env() becomes part of entry.cgi's
  // environment.
  syslog_ = std::make_unique<kalotest::SyslogCapture>(root_.path());
  ServerOptions options;
  options.root = root_.path();
  options.state_dir = root_.Path("lighttpd");
  options.web_dir = WebDir();
  options.tls = Tls();
  options.fastcgi_processes = FastCgiProcesses();
  options.env = {{"KALO_LOGIN_FAIL_MS", "0"}};
  for (const kalotest::EnvChange& change : syslog_->Env())
    options.env.emplace_back(change.name, change.value);
  // A test's setting takes the place of the fixture's own of that name.
  for (const auto& entry : CgiEnv()) {
    // Replacing in place keeps each name from being given twice. A KALO_LOGIN_FAIL_MS from
    // CgiEnv() overwrites the "0" above, while KALO_LOGIN_FAILURES finds no match and is appended.
    bool replaced = false;
    for (auto& given : options.env) {
      if (given.first == entry.first) {
        given = entry;
        replaced = true;
      }
    }
    if (!replaced) options.env.push_back(entry);
  }
  std::string error;
  server_ = LighttpdServer::Start(options, &error);
  ASSERT_NE(server_, nullptr) << error;
}

void HttpTest::TearDown() {
  // Has to come before the reset: Logs() leaves out lighttpd's part once server_ is null.
  if (HasFailure()) std::cerr << Logs();
  server_.reset();
}

// Either pointer may still be null here, when SetUp stopped early.
std::string HttpTest::Logs() const {
  std::string text = "--- system log of entry.cgi:\n" + (syslog_ ? syslog_->Dump() : std::string());
  if (server_) text += "--- lighttpd:\n" + server_->Log();
  return text;
}

// The ApiCall keeps a pointer to login, which is enough because the call is over before this
// returns. The defaults of ApiCall make it a POST with the session's token.
ApiReply HttpTest::CallAs(const WebLogin& login, const std::string& api, const std::string& method,
                          std::vector<std::pair<std::string, std::string>> params) {
  ApiCall call;
  call.api = api;
  call.method = method;
  call.login = &login;
  call.params = std::move(params);
  return Call(call);
}

// Nothing is asserted here. A failed exchange, or a body that is no JSON, comes back as a reply
// whose code() is -1.
ApiReply HttpTest::Call(const ApiCall& call) {
  HttpRequest request;
  request.method = call.http_method;
  request.source_address = call.source_address;
  const std::string form = FormBody(call);
  if (call.http_method == "GET") {
    request.target = std::string(kEntry) + "?" + form;
  } else {
    request.target = kEntry;
    request.body = form;
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded;charset=UTF-8");
  }
  if (call.login != nullptr) {
    request.headers.emplace_back("Cookie", "id=" + call.login->id);
    if (call.token == TokenHeader::kSession) request.headers.emplace_back("X-Kalo-Token", call.login->token);
  }
  // A login takes precedence over a cookie text, so at most one Cookie header is sent.
  if (call.login == nullptr && !call.cookie.empty()) request.headers.emplace_back("Cookie", call.cookie);
  // Unlike the session's token, the wrong one is sent without a login too.
  if (call.token == TokenHeader::kWrong) {
    request.headers.emplace_back("X-Kalo-Token", "wrong-token-wrong-token-wrong-token-wrong-t");
  }
  if (!call.user_agent.empty()) request.headers.emplace_back("User-Agent", call.user_agent);
  ApiReply reply;
  reply.http = Send(request);
  reply.json = reply.http.ok && ParseJson(reply.http.body, &reply.envelope);
  return reply;
}

// With no login and no cookie set, neither a Cookie nor a token header goes out. A refusal is
// returned to the caller and not reported as a failure, unlike in LoginAs.
ApiReply HttpTest::Login(const std::string& account, const std::string& password,
                         const std::string& source_address, const std::string& user_agent) {
  ApiCall call;
  call.api = kAuthApi;
  call.method = "login";
  // As the page sends them: every value JSON-encoded.
  call.params = {{"account", JsonText(account)}, {"passwd", JsonText(password)}};
  call.source_address = source_address;
  call.user_agent = user_agent;
  return Call(call);
}

WebLogin HttpTest::LoginAs(const TestUser& user, const std::string& source_address) {
  WebLogin login;
  const ApiReply reply = Login(user.name, user.password, source_address);
  std::string attributes;
  // The two halves of a login come from different places: the session id from the Set-Cookie
  // header, the token from the body.
  if (reply.code() != 0 || !FindSetCookie(reply.http, "id", &login.id, &attributes)) {
    ADD_FAILURE() << "login of " << user.name << " failed: " << reply.Describe();
    return WebLogin();
  }
  login.user = user.name;
  login.token = reply.data()["token"].asString();
  return login;
}

kalotest::RunResult HttpTest::Tool(const std::string& program, std::vector<std::string> args,
                                   const std::string& stdin_text) {
  // The root goes in ahead of the caller's arguments: show bob runs as kalo-user --root, the
  // root's path, show bob.
  args.insert(args.begin(), {kalotest::ProgramPath(program), "--root", root_.path()});
  kalotest::RunOptions options;
  options.stdin_text = stdin_text;
  return kalotest::RunProgram(args, options);
}

// A missing log gives an empty list, as right after SetUp has removed it.
std::vector<Json::Value> HttpTest::AuditLines() const {
  std::vector<Json::Value> lines;
  std::ifstream in(root_.Path("var/audit.log"));
  std::string line;
  while (std::getline(in, line)) {
    Json::Value value;
    if (!ParseJson(line, &value)) {
      ADD_FAILURE() << "audit line is no JSON: " << line;
      continue;
    }
    lines.push_back(value);
  }
  return lines;
}

// Reads the whole record, changes one field and stores it back, so the user's other settings stay
// as read.
void HttpTest::SetAdmin(const std::string& user, bool admin) const {
  // The library reads its root from the environment; this process uses no other root.
  ASSERT_EQ(setenv("KALO_ROOT", root_.path().c_str(), 1), 0);
  KALO_USER* record = nullptr;
  ASSERT_EQ(KALOUserGet(user.c_str(), &record), 0);
  ASSERT_NE(record, nullptr) << user;
  record->is_admin = admin ? 1 : 0;
  char* names[] = {const_cast<char*>(user.c_str())};
  KALO_USER* records[] = {record};
  const int stored = KALOUserSet(names, records, 1, nullptr);
  // Freed before the check, because a failing ASSERT_EQ returns at once and would leak the record.
  KALOUserFree(record);
  ASSERT_EQ(stored, 0);
}

std::vector<std::vector<std::string>> HttpTest::StateRows(const std::string& sql) const {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing database is an error instead of a new empty file. SQLite
  // can hand out a handle even when opening fails, hence the close in the error branch.
  if (sqlite3_open_v2(root_.Path("var/cgi-state/state.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
    ADD_FAILURE() << "cannot open the state database";
    sqlite3_close(db);
    return rows;
  }
  // Waits up to ten seconds for a lock that entry.cgi may hold, instead of failing at once.
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        // SQL NULL becomes an empty text, so a test cannot tell the two apart.
        row.push_back(text == nullptr ? "" : reinterpret_cast<const char*>(text));
      }
      rows.push_back(row);
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  }
  // The statement goes first, since sqlite3_close refuses a connection with open statements.
  // Finalizing null, after a failed prepare, does nothing.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Moves both file times, so the session looks unused for that long. The file has to exist already,
// as utimensat does not create it.
void HttpTest::AgeSession(const std::string& id, long long seconds) const {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = time(nullptr) - static_cast<time_t>(seconds);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, AccessFile(id).c_str(), times, 0), 0) << AccessFile(id);
}

// For "id=abc; Path=/" and the name id, the semicolon is at 6, so the value is the 6 - 2 - 1 = 3
// characters "abc" and the attributes are "; Path=/". The first match wins; without one the
// outputs stay untouched.
bool FindSetCookie(const HttpResponse& response, const std::string& name, std::string* value,
                   std::string* attributes) {
  for (const std::string& header : response.Headers("Set-Cookie")) {
    // The = is compared as well, so id does not match a cookie named idx.
    if (header.compare(0, name.size() + 1, name + "=") != 0) continue;
    const size_t end = header.find(';');
    *value =
        header.substr(name.size() + 1, end == std::string::npos ? std::string::npos : end - name.size() - 1);
    *attributes = end == std::string::npos ? std::string() : header.substr(end);
    return true;
  }
  return false;
}

}  // namespace kalohttp
