// The audit trail's writer: one whole line of JSON per entry, bounded, without secrets, whole under
// processes writing at once and across the rotation; the ended count of the thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kalo/kalo_sys_admin.h"
#include "temp_root.h"

namespace {

// Writes entries through the audit functions, then reads the log back from disk and judges its
// bytes and its JSON. Entry gives a baseline whose ended of -1 means not counted, each test
// overrides what it examines, and Lines and Parse take the written text apart again. The AuditTest
// fixture holds the root under which var/audit.log and its numbered old logs are looked up. The
// tests with parallel writers pair WriteFromProcesses with ExpectEveryLineOnceAndWhole, and both
// must be given the same number of writers and lines. An entry's texts are plain pointers, so the
// strings behind them must live until the write returns.
KALO_AUDIT_ENTRY Entry(const char* method, const char* asked) {
  KALO_AUDIT_ENTRY entry = {};
  entry.caller = "admin";
  entry.client = "127.0.0.1";
  entry.through = "web";
  entry.api = "KALO.Core.CurrentConnection";
  entry.method = method;
  entry.asked = asked;
  entry.ended = -1;
  return entry;
}

// Text that parses but is no object, such as an array or a bare number, also gives false.
bool Parse(const std::string& line, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(line);
  return Json::parseFromStream(builder, in, value, &errors) && value->isObject();
}

// Newlines are dropped and an empty text gives no lines. A last line without its newline still
// counts, so tests that care about the ending look at the raw text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class AuditTest : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, so a small rotation size left set would also rule
  // the tests that run afterwards.
  void TearDown() override { unsetenv("KALO_AUDIT_ROTATE_BYTES"); }
  std::string Log(const std::string& suffix = "") const {
    return TempRoot::Read(root_.Path("var/audit.log" + suffix));
  }
  TempRoot root_;
};

TEST_F(AuditTest, ALineIsOneLineOfJsonWithTheInterfacesMembers) {
  // The doubled backslash hands the writer a JSON escape, while the caller on the next line holds
  // a real newline byte that the writer itself must escape.
  KALO_AUDIT_ENTRY entry = Entry("login", "{\"account\":\"a\\nb\"}");
  entry.caller = "al\nice";
  entry.api = "KALO.API.Auth";
  entry.code = 400;
  entry.locked_out = "{\"client\":true}";
  ASSERT_EQ(KALOAuditWrite(&entry), 0);
  const std::string text = Log();
  // The first newline must be the last byte. Had the caller's newline been written raw, it would
  // be found earlier.
  ASSERT_EQ(text.find('\n'), text.size() - 1) << text;
  Json::Value line;
  ASSERT_TRUE(Parse(text, &line)) << text;
  // jsoncpp gives member names in sorted order, hence the alphabetical list. There is no "ended"
  // in it because Entry left that at -1.
  EXPECT_EQ(line.getMemberNames(), (std::vector<std::string>{"api", "asked", "caller", "client", "code",
                                                             "locked_out", "method", "through", "time"}));
  EXPECT_EQ(line["caller"], "al\nice");
  // The asked text is nested as an object, not quoted as a string, so its members can be reached
  // directly.
  EXPECT_EQ(line["asked"]["account"], "a\nb");
  EXPECT_EQ(line["through"], "web");
  EXPECT_EQ(line["code"], 400);
  EXPECT_TRUE(line["locked_out"]["client"].asBool());
  EXPECT_EQ(line["time"].asString().size(), 19u);
  struct stat st;
  ASSERT_EQ(stat(root_.Path("var/audit.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AuditTest, SecretsAndLongValuesAreLeftOutAndEndedIsShownWhenCounted) {
  const std::string big(3000, 'x');
  const std::string asked =
      "{\"users\":[\"bob\"],\"passwd\":\"pw1\",\"X_Token\":\"tk1\",\"id\":\"sid1\","
      "\"hash\":\"$y$h1\",\"big\":\"" +
      big + "\"}";
  KALO_AUDIT_ENTRY entry = Entry("disable_user", asked.c_str());
  entry.ended = 3;
  ASSERT_EQ(KALOAuditWrite(&entry), 0);
  // The same entry is written again with the count switched off and an asked text that cannot be
  // parsed, which must still give a line, with an empty object for asked.
  entry.ended = -1;
  entry.asked = "not json";
  ASSERT_EQ(KALOAuditWrite(&entry), 0);
  const std::vector<std::string> lines = Lines(Log());
  ASSERT_EQ(lines.size(), 2u);
  for (const char* secret : {"pw1", "tk1", "sid1", "$y$h1"}) {
    EXPECT_EQ(Log().find(secret), std::string::npos) << secret;
  }
  Json::Value first, second;
  ASSERT_TRUE(Parse(lines[0], &first));
  ASSERT_TRUE(Parse(lines[1], &second));
  // Members holding secrets vanish with their names, whereas an overlong value keeps its name and
  // has a marker in its place.
  EXPECT_EQ(first["asked"].getMemberNames(), (std::vector<std::string>{"big", "users"}));
  // The size is that of the value as JSON, quotes included: 3000 characters count as 3002 bytes.
  EXPECT_EQ(first["asked"]["big"]["left_out_bytes"].asUInt64(), big.size() + 2);
  EXPECT_EQ(first["ended"], 3);
  EXPECT_FALSE(second.isMember("ended"));
  EXPECT_TRUE(second["asked"].isObject() && second["asked"].empty());
}

TEST_F(AuditTest, ALineNeverPassesItsLimit) {
  // With its quotes this is 2002 bytes. One fits in a line of 4096, but two make 4004 before names
  // and the other members are added, so one has to go.
  const std::string near_limit = "\"" + std::string(2000, 'x') + "\"";
  static const struct {
    const char* label;
    std::string caller;
    std::vector<std::string> values;
    size_t kept;  // asked values that stay
  } cases[] = {
      {"two values near their limit: the longer one goes",
       "admin",
       {near_limit, "\"" + std::string(1990, 'y') + "\""},
       1},
      {"one small value stays", "admin", {"[\"bob\"]"}, 1},
      {"a caller of kilobytes is left out", std::string(5000, 'c'), {near_limit, near_limit}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case needs a log of its own, since Log() is taken below as a single line. In the first
    // case there is nothing to remove, so the result is not looked at.
    unlink(root_.Path("var/audit.log").c_str());
    std::string asked = "{";
    for (size_t i = 0; i < c.values.size(); ++i) {
      // The values are JSON text already and go in unquoted, giving for example {"p0":["bob"]}.
      asked += (i > 0 ? ",\"p" : "\"p") + std::to_string(i) + "\":" + c.values[i];
    }
    asked += "}";
    KALO_AUDIT_ENTRY entry = Entry("kick_connection", asked.c_str());
    entry.caller = c.caller.c_str();
    ASSERT_EQ(KALOAuditWrite(&entry), 0);
    const std::string line = Log();
    EXPECT_LE(line.size(), 4096u);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    Json::Value parsed;
    ASSERT_TRUE(Parse(line, &parsed)) << line;
    size_t kept = 0;
    for (const std::string& name : parsed["asked"].getMemberNames()) {
      // A value left out is replaced by an object with left_out_bytes. The values asked here are
      // strings or an array, so whatever is not an object has stayed.
      if (!parsed["asked"][name].isObject()) ++kept;
    }
    EXPECT_EQ(kept, c.kept) << line.substr(0, 300);
    if (c.caller.size() > 1000) {
      // The caller is measured as the raw text, 5000 bytes, without the two quotes that count for
      // an asked value.
      EXPECT_EQ(parsed["caller"]["left_out_bytes"].asUInt64(), c.caller.size());
    }
  }
}

// Taking returns the sum and sets it back to zero: 2 + 0 + 1 gives 3, the -4 being ignored, and a
// second take gives 0.
TEST_F(AuditTest, TheEndedCountIsTheThreadsAndStartsAgainWhenTaken) {
  EXPECT_EQ(KALOAuditTakeEnded(), 0);
  KALOAuditCountEnded(2);
  KALOAuditCountEnded(0);
  KALOAuditCountEnded(-4);  // no negative count can lower what truly ended
  KALOAuditCountEnded(1);
  EXPECT_EQ(KALOAuditTakeEnded(), 3);
  EXPECT_EQ(KALOAuditTakeEnded(), 0);
}

TEST_F(AuditTest, ALinkOrAFifoInPlaceOfTheLogIsRefused) {
  ASSERT_EQ(mkdir(root_.Path("var").c_str(), 0700), 0);
  const std::string target = root_.Write("elsewhere", "kept\n");
  static const struct {
    const char* label;
    bool fifo;
  } cases[] = {{"a symbolic link", false}, {"a FIFO nobody reads", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string log = root_.Path("var/audit.log");
    // unlink removes the link itself and not its target, so the file behind it is still there to
    // be compared.
    unlink(log.c_str());
    ASSERT_EQ(c.fifo ? mkfifo(log.c_str(), 0600) : symlink(target.c_str(), log.c_str()), 0);
    KALO_AUDIT_ENTRY entry = Entry("kick_connection", nullptr);
    // A FIFO without a reader blocks a plain open for writing, so the writer has to refuse it
    // without waiting.
    EXPECT_LT(KALOAuditWrite(&entry), 0);
    EXPECT_EQ(TempRoot::Read(target), "kept\n");
  }
}

// Runs writers processes, each writing lines entries of about line_bytes, all started at once.
void WriteFromProcesses(int writers, int lines, size_t line_bytes) {
  // Nothing is ever written to this pipe. The children wait for its end of file, which comes once
  // every copy of the write end is closed.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child inherits the write end, and one copy left open would keep all of them waiting.
      close(gate[1]);
      char byte;
      if (read(gate[0], &byte, 1) != 0) _exit(3);
      int failed = 0;
      for (int n = 0; n < lines; ++n) {
        const std::string asked = "{\"writer\":" + std::to_string(w) + ",\"n\":" + std::to_string(n) +
                                  ",\"fill\":\"" + std::string(line_bytes, static_cast<char>('a' + w % 26)) +
                                  "\"}";
        KALO_AUDIT_ENTRY entry = Entry("kick_connection", asked.c_str());
        if (KALOAuditWrite(&entry) != 0) ++failed;
      }
      // _exit leaves without running the exit handlers and stream flushes inherited from the test
      // process.
      _exit(failed == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // every child's read returns at once
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// Every (writer, n) exactly once over the texts, each line whole.
void ExpectEveryLineOnceAndWhole(const std::vector<std::string>& texts, int writers, int lines) {
  std::map<std::pair<int, int>, int> seen;
  for (const std::string& text : texts) {
    for (const std::string& line : Lines(text)) {
      Json::Value parsed;
      ASSERT_TRUE(Parse(line, &parsed)) << "a torn line: " << line.substr(0, 200);
      const Json::Value& asked = parsed["asked"];
      const std::string fill = asked["fill"].asString();
      // Each writer fills with one letter, 'a' for 0 and 'b' for 1, so bytes of another writer
      // mixed into the value would break the run.
      EXPECT_EQ(fill, std::string(fill.size(), 'a' + asked["writer"].asInt() % 26));
      ++seen[{asked["writer"].asInt(), asked["n"].asInt()}];
    }
  }
  // The number of keys shows that no line is missing, and the counts below that none was written
  // twice.
  EXPECT_EQ(seen.size(), static_cast<size_t>(writers * lines));
  for (const auto& entry : seen) EXPECT_EQ(entry.second, 1) << entry.first.first << "/" << entry.first.second;
}

TEST_F(AuditTest, TwentyProcessesWritingAtOnceGiveTwentyWholeLinesEach) {
  // Long lines (a value near its own limit), so that a line written in pieces would show.
  WriteFromProcesses(20, 20, 1900);
  // These are 400 lines of about 2 KB, some 800 KB in all, far below the default rotation size.
  ExpectEveryLineOnceAndWhole({Log()}, 20, 20);
  EXPECT_EQ(access(root_.Path("var/audit.log.1").c_str(), F_OK), -1) << "nothing near 8 MiB was written";
}

TEST_F(AuditTest, RotationUnderParallelWritersLosesAndTearsNoLine) {
  // 10 writers of 25 lines of about 330 bytes: some 80 KB over logs of 32 KiB, so renames happen while
  // others write, and all of it stays within the four old logs kept.
  setenv("KALO_AUDIT_ROTATE_BYTES", "32768", 1);
  WriteFromProcesses(10, 25, 160);
  // The logs are read only after all writers were waited for, so no rename can move one between
  // two reads.
  std::vector<std::string> texts = {Log()};
  for (int n = 1; n <= 4; ++n) {
    if (access(root_.Path("var/audit.log." + std::to_string(n)).c_str(), F_OK) != 0) continue;
    texts.push_back(Log("." + std::to_string(n)));
    // An old log was renamed only once full, and is full by at most the lines of writers in flight.
    EXPECT_GE(texts.back().size(), 32768u) << n;
  }
  EXPECT_GE(texts.size(), 3u) << "the log was rotated more than once";
  EXPECT_EQ(access(root_.Path("var/audit.log.4").c_str(), F_OK), -1) << "no old log fell off";
  ExpectEveryLineOnceAndWhole(texts, 10, 25);
}

TEST_F(AuditTest, ARotationWhoseRenameFailsLosesNoOldLogAndNoLine) {
  setenv("KALO_AUDIT_ROTATE_BYTES", "4096", 1);
  const std::string full(5000, 'x');
  for (const char* name : {"audit.log", "audit.log.1", "audit.log.2", "audit.log.3"}) {
    // Each file starts with its own name, so a log that moved can be told by its first line. At
    // about 5 KB, audit.log is already past the 4096 set above.
    root_.Write(std::string("var/") + name, std::string(name) + "\n" + full + "\n");
  }
  // audit.log.3 cannot become .4: had .2 been renamed over .3 all the same, .3 would be lost.
  ASSERT_EQ(mkdir(root_.Path("var/audit.log.4").c_str(), 0700), 0);
  root_.Write("var/audit.log.4/keep", "");
  const KALO_AUDIT_ENTRY entry = Entry("kick_connection", "{}");
  ASSERT_EQ(KALOAuditWrite(&entry), 0);
  for (const char* suffix : {".1", ".2", ".3"}) {
    EXPECT_EQ(Log(suffix), std::string("audit.log") + suffix + "\n" + full + "\n") << suffix;
  }
  const std::vector<std::string> lines = Lines(Log());
  // The name, the filler and the new entry: when the rotation fails, the entry is appended to the
  // full log.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "audit.log");
  Json::Value line;
  ASSERT_TRUE(Parse(lines[2], &line));
  EXPECT_EQ(line["method"], "kick_connection");
}

TEST_F(AuditTest, ASummaryLineCountsTheCallsWithoutSession) {
  // The minute is handed over as text and must come back unchanged.
  ASSERT_EQ(KALOAuditWriteSummary("192.0.2.1", "2026/12/22 15:36", 17), 0);
  Json::Value line;
  ASSERT_TRUE(Parse(Log(), &line));
  EXPECT_EQ(line["client"], "192.0.2.1");
  EXPECT_EQ(line["minute"], "2026/12/22 15:36");
  EXPECT_EQ(line["calls_without_session"], 17);
}

}  // namespace
