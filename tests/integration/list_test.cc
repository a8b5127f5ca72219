// The method "list" end to end: kalo-webapi loads the built module, which reads a real connection log
// and a real session file on a temporary root through the real system library.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "kalo_test_support.h"

namespace {

// Runs the listing as a separate program and checks the JSON it prints. The fixture makes two
// users on a temporary root, tests fill the connection log through the import tool and write the
// session file directly, and List starts the host and parses its output into an Answer. The tests
// then compare rows, totals and error codes, and some also look at the captured log. The root and
// the log capture are shared by all helpers, so sources must be in place before List is called.
struct Answer {
  kalotest::RunResult run;
  Json::Value envelope;

  // Reading a missing key of a constant JSON value gives null, which converts to false here and to
  // 0 in error_code, so these accessors also work on an envelope without that part.
  bool success() const { return envelope["success"].asBool(); }
  int error_code() const { return envelope["error"]["code"].asInt(); }
  const Json::Value& data() const { return envelope["data"]; }
  // The pids keep the order of the answer, so one comparison checks the selection of rows, their
  // sorting and the paging together.
  std::vector<unsigned int> pids() const {
    std::vector<unsigned int> pids;
    for (const Json::Value& item : data()["items"]) pids.push_back(item["pid"].asUInt());
    return pids;
  }
  // Gives the first row with this pid, or null if there is none. The pointer leads into the
  // envelope and is valid only while this Answer lives. Rows that share a pid need a loop of their
  // own.
  const Json::Value* item(unsigned int pid) const {
    for (const Json::Value& item : data()["items"]) {
      if (item["pid"].asUInt() == pid) return &item;
    }
    return nullptr;
  }
};

class ListTest : public ::testing::Test {
 protected:
  // The order matters: the log capture needs the root's path, and Tool takes its environment from
  // the capture, so users can be added only after both exist.
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    log_ = std::make_unique<kalotest::SyslogCapture>(root_.path());
    Tool("kalo-user", {"add", "admin", "--admin"});
    Tool("kalo-user", {"add", "bob"});
    // The set-up's audit notices are no diagnostics of the listing.
    log_->Clear();
  }

  std::vector<kalotest::EnvChange> Env() const {
    std::vector<kalotest::EnvChange> env = log_->Env();
    // Login times of the session file become local time texts.
    env.push_back({"TZ", "UTC"});
    env.push_back({"KALO_ROOT", root_.path()});
    return env;
  }

  // A fatal assertion in a helper leaves only the helper, so after a failed tool the calling test
  // is marked as failed but goes on.
  void Tool(const std::string& name, const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {kalotest::ProgramPath(name), "--root", root_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    kalotest::RunOptions options;
    options.stdin_text = input;
    options.env = Env();
    const kalotest::RunResult run = kalotest::RunProgram(argv, options);
    ASSERT_EQ(run.exit_code, 0) << name << ": " << run.Describe();
  }

  // One JSON line per connection, as kalo-connlog imports them.
  void ImportConnections(const std::string& lines) { Tool("kalo-connlog", {"import", "-"}, lines); }

  // Host options go before the api words and the method's parameters after them. The caller is the
  // administrator unless a test names another user.
  Answer List(const std::vector<std::string>& params, const std::vector<std::string>& host_options = {},
              const std::string& user = "admin") const {
    std::vector<std::string> argv = {kalotest::ProgramPath("kalo-webapi"),
                                     "--root",
                                     root_.path(),
                                     "--modules",
                                     kalotest::ModuleDir(),
                                     "--user",
                                     user};
    argv.insert(argv.end(), host_options.begin(), host_options.end());
    for (const char* word : {"api=KALO.Core.CurrentConnection", "version=1", "method=list"})
      argv.push_back(word);
    argv.insert(argv.end(), params.begin(), params.end());
    kalotest::RunOptions options;
    options.env = Env();
    Answer answer;
    answer.run = kalotest::RunProgram(argv, options);
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string& out = answer.run.out;
    // The output is parsed whatever the exit code, since refusals and errors also answer in JSON.
    // ADD_FAILURE is used because a fatal assertion cannot stand in a function that returns a
    // value.
    if (!reader->parse(out.data(), out.data() + out.size(), &answer.envelope, &errors)) {
      ADD_FAILURE() << "no JSON answer: " << answer.run.Describe();
    }
    return answer;
  }

  // Members are destroyed in reverse order, so the log capture goes before the root in which it
  // was made.
  kalotest::TempRoot root_;
  std::unique_ptr<kalotest::SyslogCapture> log_;
};

// The values are put in without escaping, so they must hold no quotes, backslashes or control
// characters. The newline ends the record, so results can simply be joined for one import.
std::string Connection(unsigned int pid, const std::string& time, const std::string& from,
                       const std::string& who, const std::string& descr, const std::string& type) {
  return "{\"pid\":" + std::to_string(pid) + ",\"time\":\"" + time + "\",\"from\":\"" + from +
         "\",\"who\":\"" + who + "\",\"descr\":\"" + descr + "\",\"type\":\"" + type + "\"}\n";
}

TEST_F(ListTest, PagesWithStartOrOffset) {
  std::string lines;
  for (unsigned int i = 1; i <= 6; ++i) {
    // Times rise with the pids, 101 at second 1 up to 106 at second 6, so the expected pids show
    // directly which positions a page covers.
    lines +=
        Connection(100 + i, "2026/12/22 09:00:0" + std::to_string(i), "192.0.2.1", "user", "share", "CIFS");
  }
  ImportConnections(lines);
  // A negative start uses up part of the limit: start -2 with limit 4 covers positions -2 to 1,
  // which leaves 101 and 102. A limit of 0 or -1 means no limit. The largest int values check that
  // start plus limit, such as 5 + 2147483647, does not overflow into a wrong page.
  static const struct {
    const char* label;
    std::vector<std::string> params;
    std::vector<unsigned int> pids;
  } cases[] = {
      {"defaults: every row, newest first", {}, {106, 105, 104, 103, 102, 101}},
      {"start 2 limit 3", {"sort_direction=ASC", "start=2", "limit=3"}, {103, 104, 105}},
      {"offset 2 limit 3", {"sort_direction=ASC", "offset=2", "limit=3"}, {103, 104, 105}},
      {"start wins over offset", {"sort_direction=ASC", "start=1", "offset=4", "limit=2"}, {102, 103}},
      {"negative start", {"sort_direction=ASC", "start=-2", "limit=4"}, {101, 102}},
      {"start at the end", {"start=6"}, {}},
      {"start far beyond", {"start=100", "limit=2"}, {}},
      {"limit 0", {"sort_direction=asc", "start=4", "limit=0"}, {105, 106}},
      {"limit -1", {"sort_direction=asc", "start=4", "limit=-1"}, {105, 106}},
      {"huge start and limit", {"start=2147483647", "limit=2147483647"}, {}},
      {"huge limit", {"sort_direction=ASC", "start=5", "limit=2147483647"}, {106}},
  };
  for (const auto& c : cases) {
    const Answer answer = List(c.params);
    ASSERT_EQ(answer.run.exit_code, 0) << c.label << ": " << answer.run.Describe();
    ASSERT_TRUE(answer.success()) << c.label;
    EXPECT_EQ(answer.pids(), c.pids) << c.label;
    // The total counts the rows before paging, so it stays 6 even when the page is empty.
    EXPECT_EQ(answer.data()["total"].asInt(), 6) << c.label;
    const std::string systime = answer.data()["systime"].asString();
    // The length fits the text form of ctime, 24 characters and a newline.
    EXPECT_EQ(systime.size(), 25u) << c.label;
    EXPECT_EQ(systime.back(), '\n') << c.label;
  }
}

// The rows are mixed so that time order differs from every other column's order. The names "pid"
// and "Who" are expected in time order, 201, 203, 202: they are no sort columns, the names being
// case-sensitive, and fall back to the time.
TEST_F(ListTest, SortsByEveryColumnInBothDirections) {
  ImportConnections(Connection(201, "2026/12/22 09:00:01", "192.0.2.2", "carl", "b-share", "SSH") +
                    Connection(202, "2026/12/22 09:00:03", "192.0.2.3", "amy", "c-share", "AFP") +
                    Connection(203, "2026/12/22 09:00:02", "192.0.2.1", "bob", "a-share", "FTP"));
  static const struct {
    const char* sort_by;
    std::vector<unsigned int> ascending;
  } cases[] = {
      {"time", {201, 203, 202}},  {"who", {202, 203, 201}},  {"from", {203, 201, 202}},
      {"descr", {203, 201, 202}}, {"type", {202, 203, 201}}, {"pid", {201, 203, 202}},
      {"Who", {201, 203, 202}},
  };
  for (const auto& c : cases) {
    const std::string sort_by = std::string("sort_by=") + c.sort_by;
    const Answer up = List({sort_by, "sort_direction=ASC"});
    ASSERT_TRUE(up.success()) << c.sort_by << ": " << up.run.Describe();
    EXPECT_EQ(up.pids(), c.ascending) << c.sort_by << " ASC";
    const Answer down = List({sort_by, "sort_direction=DESC"});
    ASSERT_TRUE(down.success()) << c.sort_by << ": " << down.run.Describe();
    // No column holds the same value twice, so the descending order must be the exact reverse of
    // the ascending one.
    EXPECT_EQ(down.pids(), std::vector<unsigned int>(c.ascending.rbegin(), c.ascending.rend()))
        << c.sort_by << " DESC";
  }
}

// The two rows differ in each searched column, so each filter can find only one of them. The
// accented letters are written as UTF-8 bytes, where a fold of ASCII letters alone would miss the
// match between C3 89 and C3 A9.
TEST_F(ListTest, SearchFoldsCaseBeyondAscii) {
  ImportConnections(
      Connection(301, "2026/12/22 09:00:01", "192.0.2.1", "\xC3\xA9lodie", "Caf\xC3\xA9", "CIFS") +
      Connection(302, "2025/01/01 10:00:00", "192.0.2.2", "bob", "docs", "AFP"));
  static const struct {
    const char* filter;
    std::vector<unsigned int> pids;
  } cases[] = {
      {"filter=\xC3\x89LO", {301}},   // ÉLO finds élodie
      {"filter=caf\xC3\xA9", {301}},  // café finds Café
      {"filter=CAF\xC3\x89", {301}},  // CAFÉ finds Café
      {"filter=DOCS", {302}},         // ASCII both ways
      {"filter=afp", {302}},          // the type column
      {"filter=\"2026\"", {301}},     // the time column, given as a JSON text
      {"filter=nothing-like-this", {}},
  };
  for (const auto& c : cases) {
    const Answer answer = List({c.filter});
    ASSERT_TRUE(answer.success()) << c.filter << ": " << answer.run.Describe();
    EXPECT_EQ(answer.pids(), c.pids) << c.filter;
    // Unlike paging, the filter lowers the total: it counts only the rows that match.
    EXPECT_EQ(answer.data()["total"].asUInt(), c.pids.size()) << c.filter;
  }
}

TEST_F(ListTest, FoldsBothSources) {
  ImportConnections(Connection(401, "2026/12/22 09:00:01", "192.0.2.9", "carl", "b", "CIFS") +
                    Connection(401, "2026/12/22 09:00:05", "192.0.2.9", "carl", "a", "CIFS") +
                    Connection(401, "2026/12/22 09:00:03", "192.0.2.9", "carl", "c", "CIFS") +
                    Connection(402, "2026/12/22 09:00:01", "192.0.2.10", "dora", "/export", "NFS") +
                    Connection(402, "2026/12/22 09:00:02", "192.0.2.11", "dora", "/export", "NFS") +
                    Connection(403, "2026/12/22 09:00:02", "192.0.2.12", "root", "console", "SSH"));
  // A common stem with one letter added gives each session its own id, so the grouping cannot come
  // from equal ids.
  const std::string id = "abcdefghijklmnopqrstuvwxyz012345";
  ASSERT_TRUE(root_.WriteFile(
      "run/sessions", kalotest::SessionLine(id + "a", "bob", "192.0.2.7", 1766409600, 3, "Firefox") +
                          kalotest::SessionLine(id + "b", "bob", "192.0.2.7", 1766413200, 8, "Chrome") +
                          kalotest::SessionLine(id + "c", "bob", "192.0.2.8", 1766409600, 5, "Lynx") +
                          kalotest::SessionLine(id + "d", "root", "192.0.2.9", 1766409600, 9, "Edge")));
  const Answer answer = List({"sort_by=from", "sort_direction=ASC"});
  ASSERT_TRUE(answer.success()) << answer.run.Describe();
  EXPECT_EQ(answer.data()["total"].asInt(), 7);

  const Json::Value* shares = answer.item(401);
  ASSERT_NE(shares, nullptr);
  // The shares were logged as b, a, c and come out sorted, and the row takes the latest of the
  // three times.
  EXPECT_EQ((*shares)["descr"], "a, b, c");
  EXPECT_EQ((*shares)["time"], "2026/12/22 09:00:05");
  EXPECT_EQ((*shares)["type"], "CIFS");

  std::vector<std::string> nfs_clients;
  for (const Json::Value& item : answer.data()["items"]) {
    // Both rows have pid 402, so item() would show only the first. Their order follows from the
    // sort by address.
    if (item["pid"].asUInt() == 402) nfs_clients.push_back(item["from"].asString());
  }
  EXPECT_EQ(nfs_clients, (std::vector<std::string>{"192.0.2.10", "192.0.2.11"}));

  const Json::Value* console = answer.item(403);
  ASSERT_NE(console, nullptr);
  // The user root is shown as "admin", for the connection log here and for the web session with
  // pid 9 below.
  EXPECT_EQ((*console)["who"], "admin");

  // The group of two sessions appears under pid 8, from its second line, while its programs keep
  // the order of the file, Firefox before Chrome, and are not sorted as the shares are.
  const Json::Value* web = answer.item(8);
  ASSERT_NE(web, nullptr);
  EXPECT_EQ((*web)["who"], "bob");
  EXPECT_EQ((*web)["from"], "192.0.2.7");
  EXPECT_EQ((*web)["descr"], "Firefox, Chrome");
  EXPECT_EQ((*web)["type"], "HTTP/HTTPS");
  // The time 1766409600 reads so only in UTC, which Env sets. The second login, 3600 seconds
  // later, would show 14:20:00.
  EXPECT_EQ((*web)["time"], "2025/12/22 13:20:00");  // the group's first login
  // Pid 3 belongs to the first session of the group and must not appear as a row of its own.
  EXPECT_EQ(answer.item(3), nullptr);
  ASSERT_NE(answer.item(5), nullptr);
  EXPECT_EQ((*answer.item(5))["descr"], "Lynx");
  ASSERT_NE(answer.item(9), nullptr);
  EXPECT_EQ((*answer.item(9))["who"], "admin");
  EXPECT_TRUE(log_->Messages().empty()) << log_->Dump();
}

TEST_F(ListTest, NonAdministratorIsRefusedWithoutReadingAnything) {
  // A broken log would leave a message if it were read.
  ASSERT_TRUE(root_.MakeFolder("var/connlog.db"));
  const Answer answer = List({}, {}, "bob");
  EXPECT_EQ(answer.run.exit_code, 1) << answer.run.Describe();
  EXPECT_FALSE(answer.success());
  EXPECT_EQ(answer.error_code(), 105);
  // An empty log proves that the refusal came before the connection log was opened, since a folder
  // in its place does give a message when an administrator lists.
  EXPECT_TRUE(log_->Messages().empty()) << log_->Dump();
}

// Each case spoils one source and leaves the other usable, so the message shows which source
// failed.
TEST_F(ListTest, UnusableSourceIsError117WithItsMessage) {
  static const struct {
    const char* label;
    bool connlog_folder;
    bool sessions_folder;
    const char* session_lines;
    bool empty_session_path;
    const char* message;
  } cases[] = {
      {"connection log is a folder", true, false, nullptr, false, " Failed to get current log."},
      {"session file is a folder", false, true, nullptr, false,
       " Failed to get current log from session file."},
      {"session file holds a bad line", false, false, "this is no record\n", false,
       " Failed to get current log from session file."},
      {"no session file path", false, false, nullptr, true, " Failed to get session file."},
  };
  for (const auto& c : cases) {
    // The case before may have left a folder or a bad file at either path, so both are removed to
    // give each case the same start.
    kalotest::RemoveTree(root_.Path("var/connlog.db"));
    kalotest::RemoveTree(root_.Path("run/sessions"));
    // Two cases expect the same text, so a message left over from the first would let the second
    // pass without one of its own.
    log_->Clear();
    ImportConnections(Connection(501, "2026/12/22 09:00:01", "192.0.2.1", "bob", "share", "CIFS"));
    if (c.connlog_folder) {
      // The import has just made the database at this path, so it must be removed before a folder
      // can take its place.
      kalotest::RemoveTree(root_.Path("var/connlog.db"));
      ASSERT_TRUE(root_.MakeFolder("var/connlog.db")) << c.label;
    }
    if (c.sessions_folder) {
      ASSERT_TRUE(root_.MakeFolder("run/sessions")) << c.label;
    }
    if (c.session_lines != nullptr) {
      ASSERT_TRUE(root_.WriteFile("run/sessions", c.session_lines)) << c.label;
    }
    std::vector<std::string> host_options;
    // The option is given with an empty value, which is a different case from a path whose file
    // does not exist.
    if (c.empty_session_path) host_options = {"--session-file", ""};

    const Answer answer = List({}, host_options);
    EXPECT_EQ(answer.run.exit_code, 1) << c.label << ": " << answer.run.Describe();
    EXPECT_FALSE(answer.success()) << c.label;
    EXPECT_EQ(answer.error_code(), 117) << c.label;
    // A failed source must not give a partial list, even when the connection log was readable and
    // held a row.
    EXPECT_FALSE(answer.envelope.isMember("data")) << c.label;

    bool found = false;
    for (const kalotest::LogMessage& message : log_->Messages()) {
      // Other messages may stand in the log and are passed over, but each one with the expected
      // text must have level 3, and at least one must be there.
      if (message.text.find(c.message) != std::string::npos) {
        EXPECT_EQ(message.level, 3) << c.label;
        found = true;
      }
    }
    EXPECT_TRUE(found) << c.label << ": " << log_->Dump();
  }
}

}  // namespace
