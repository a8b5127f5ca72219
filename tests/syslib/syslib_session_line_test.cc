// The plain session-line reader against json-c, the judge of every session line: on generated and
// hostile lines (escapes, \u sequences and surrogates, bad UTF-8, repeated members, numbers at the
// edges of int64 and uint64, blank space, nesting, cut and mutated lines), every line the plain reader
// takes must be a record to json-c with the same fields; and the web login log, which uses both, must
// answer for a file of each line what the json-c reading of that line says.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <limits.h>
#include <stdlib.h>
#include <time.h>

#include <random>
#include <string>
#include <vector>

#include "kalo/kalo_sys.h"
#include "syslib/session_line.h"
#include "temp_root.h"

namespace {

// What json-c makes of a line, read as the library read every line before the plain reader.
struct Reference {
  // The defaults describe a refused line, so JsonC can return early without filling anything in.
  bool record = false;
  std::string id, user, client, agent;
  // The types are kept beside the values because a member of the wrong type is not the same as an
  // absent one: ExpectedRecord refuses the first and accepts the second.
  json_type login_time_type = json_type_null, seq_type = json_type_null, agent_type = json_type_null;
  bool has_login_time = false, has_seq = false, has_agent = false;
  int64_t login_time = 0, seq = 0;
};

// Such a line counts as no record. Read as a C string, a text with a NUL would end early and
// compare equal to a shorter one.
bool HoldsNul(const std::string& line) {
  if (line.find('\0') != std::string::npos) return true;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] != '\\') continue;
    if (line[i + 1] == 'u' && line.compare(i + 2, 4, "0000") == 0) return true;
    ++i;
  }
  return false;
}

Reference JsonC(const std::string& line) {
  Reference r;
  if (HoldsNul(line)) return r;
  // A session line is a bare member, "id":{...}, which becomes a JSON document only inside braces.
  const std::string text = "{" + line + "}";
  json_tokener* tok = json_tokener_new();
  json_tokener_set_flags(tok, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
  json_object* root = json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size()));
  // The parser stops once the outer object closes. A line with one brace too many closes it early,
  // so the end of the parse must also be the end of the text.
  const bool whole =
      json_tokener_get_error(tok) == json_tokener_success && json_tokener_get_parse_end(tok) == text.size();
  json_tokener_free(tok);
  // Exactly one member is allowed, which refuses both an empty line (it becomes {}) and a line
  // with two different ids.
  if (whole && json_object_is_type(root, json_type_object) && json_object_object_length(root) == 1) {
    json_object_iter it;
    json_object_object_foreachC(root, it) {
      json_object *user, *client, *v;
      if (!json_object_is_type(it.val, json_type_object) ||
          !json_object_object_get_ex(it.val, "user", &user) ||
          !json_object_object_get_ex(it.val, "client", &client) ||
          !json_object_is_type(user, json_type_string) || !json_object_is_type(client, json_type_string)) {
        break;
      }
      r.record = true;
      // The key belongs to root, so it is copied before root is released below.
      r.id = it.key;
      r.user = json_object_get_string(user);
      r.client = json_object_get_string(client);
      // json-c keeps a null member as a null object, which reads as absent.
      if ((r.has_login_time = json_object_object_get_ex(it.val, "login_time", &v) && v != nullptr)) {
        r.login_time_type = json_object_get_type(v);
        // A whole number above the int64 range still has the int type and comes back clamped:
        // 9223372036854775808 reads as 9223372036854775807.
        r.login_time = json_object_get_int64(v);
      }
      if ((r.has_seq = json_object_object_get_ex(it.val, "seq", &v) && v != nullptr)) {
        r.seq_type = json_object_get_type(v);
        r.seq = json_object_get_int64(v);
      }
      if ((r.has_agent = json_object_object_get_ex(it.val, "agent", &v) && v != nullptr)) {
        r.agent_type = json_object_get_type(v);
        if (r.agent_type == json_type_string) r.agent = json_object_get_string(v);
      }
    }
  }
  json_object_put(root);
  return r;
}

// Pieces of lines, the hostile ones among the ordinary.
// Strings, so that one may hold a NUL byte.
const std::string kTexts[] = {
    "alice",
    "",
    "192.0.2.7",
    "Firefox on Linux",
    "Mozilla/5.0 (X11)",
    "a\\\"b",
    "a\\\\b",
    "a\\/b",
    "\\b\\f\\n\\r\\t",
    "\\u00e9",
    "\\u00E9",
    "\\u20ac",
    "\\uFFFF",
    "\\uD83D\\uDE00",
    "\\ud83d\\ude00",
    "\\uD83D",
    "\\uDE00",
    "\\uD83Dx",
    "\\uD83D\\u0041",
    "\\u0000",
    "\\u0001",
    "\\u007f",
    "\\u12",
    "\\uzzzz",
    "\\x41",
    "\\'",
    "\\",
    "j\xC3\xBCrgen",
    "\xE2\x82\xAC",
    "\xF0\x9F\x98\x80",
    "\xC3",
    "\xC0\x80",
    "\xED\xA0\x80",
    "\xF4\x90\x80\x80",
    "\xF5\x80\x80\x80",
    "\x80",
    "\xFF",
    "\xE2\x82",
    "tab\there",
    "nl\nx",
    "\x01",
    "\x7F",
    "cr\r",
    std::string("nul\0x", 5),
    "\xEF\xBB\xBF",
    "\xF8\x88\x80\x80\x80",
};
// What the host writes: its escapes and UTF-8 as escapes or as they are.
const char* const kPlainTexts[] = {
    "alice",        "",        "192.0.2.7", "Firefox on Linux", "a\\\"b",
    "a\\\\b",       "a\\/b",   "\\u00e9",   "\\uD83D\\uDE00",   "j\xC3\xBCrgen",
    "\xE2\x82\xAC", "\\u001f", "\\t",
};
// These are written without quotes as a member's value, so the list also holds words, a quoted
// number, arrays and objects to give a member the wrong type.
const char* const kNumbers[] = {
    "0",
    "-0",
    "1",
    "-1",
    "007",
    "-007",
    "1.0",
    "1e3",
    "1E3",
    "-1.5e-3",
    "1766409600",
    "12",
    "4294967295",
    "4294967296",
    "-4294967296",
    "999999999999999999",
    "-999999999999999999",
    "1000000000000000000",
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775808",
    "-9223372036854775809",
    "18446744073709551615",
    "18446744073709551616",
    "99999999999999999999999",
    "253402300799",
    "253402300800",
    "-62135596800",
    "+1",
    "0x10",
    "-",
    "1.",
    ".5",
    "Infinity",
    "NaN",
    "-Infinity",
    "true",
    "null",
    "\"12\"",
    "[]",
    "{}",
    "[1,[2,{\"a\":3}]]",
};
// Names are picked with repetition, so a record may hold one twice. The escaped entry decodes to
// "user", and so repeats that member under another spelling.
const char* const kNames[] = {"user",       "client", "login_time", "seq", "agent",
                              "us\\u0065r", "other",  "User",       ""};
// The repeated empty strings make no space the likeliest pick. Form feed and vertical tab are not
// blank space in JSON.
const char* const kSpaces[] = {"", "", "", "", " ", "\t", "\r", "\n", "\f", "\v", " \r\n"};

// Builds one line per call, from the id through the record down to its values. All choices come
// from one generator, so an extra draw anywhere changes every line after it.
class LineMaker {
 public:
  explicit LineMaker(uint64_t seed) : random_(seed) {}

  std::string Line() {
    hostile_ = Below(2) == 0;
    std::string line = Space() + Quoted(Id()) + Space() + ":" + Space() + Record() + Space();
    // A hostile line rolls 0 to 19 and is damaged on six of these. An ordinary line gets 20, which
    // matches no case. Value uses the same trick with 24.
    const unsigned roll = hostile_ ? Below(20) : 20;
    if (roll == 0) line += ",\"b\":" + Record();
    // This brace closes the wrapper that JsonC adds, so its own closing brace is left over.
    if (roll == 1) line += "}";
    if (roll == 2) line += "\n";
    if (roll == 3) line = line.substr(0, Below(static_cast<unsigned>(line.size()) + 1));
    // The + 1 lets the cut fall anywhere from the empty line to the whole one.
    if (roll == 4) Mutate(&line);
    if (roll == 5) line = Quoted(Id()) + ":" + Record() + "," + Quoted(Id()) + ":" + Record();
    return line;
  }

 private:
  // n must not be zero, which is why Mutate returns at once for an empty line.
  unsigned Below(unsigned n) { return static_cast<unsigned>(random_() % n); }
  template <typename T, size_t N>
  std::string Pick(const T (&list)[N]) {
    // The array is taken by reference, so N is its real length. Returning a std::string keeps the
    // entry with a NUL byte whole.
    return list[Below(N)];
  }
  std::string Space() { return hostile_ && Below(8) == 0 ? Pick(kSpaces) : ""; }
  std::string Id() {
    // Three ids in four are 32 ordinary characters. The rest come from kTexts even when hostile_
    // is false, so an ordinary line can still have an id that must be refused.
    if (Below(4) != 0) {
      static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
      std::string id;
      for (int i = 0; i < 32; ++i) id += kChars[Below(sizeof kChars - 1)];
      return id;
    }
    return Pick(kTexts);
  }
  std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
  std::string Text() {
    std::string text;
    for (unsigned i = Below(4); i > 0; --i)
      text += hostile_ && Below(3) == 0 ? Pick(kTexts) : Pick(kPlainTexts);
    return text;
  }
  std::string Nested(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      // Opening marks are appended and closing ones put in front, so the two mirror each other.
      // With "[" and then "{" drawn, open is [{"k": and close is }], which gives [{"k":1}].
      open += Below(2) == 0 ? "[" : "{\"k\":";
      close = (open.back() == '[' ? "]" : "}") + close;
    }
    return open + "1" + close;
  }
  std::string Value(const std::string& name) {
    const unsigned roll = hostile_ ? Below(24) : 24;
    if (roll == 0) return Pick(kNumbers);
    // Depths run from 0 to 39, to both sides of json-c's default limit of 32 levels.
    if (roll == 1) return Nested(static_cast<int>(Below(40)));
    if (roll == 2) return "null";
    const bool number = name == "login_time" || name == "seq";
    // The ordinary number stays below 2000000000, so it fits an unsigned seq.
    if (number) return hostile_ && Below(3) == 0 ? Pick(kNumbers) : std::to_string(random_() % 2000000000);
    return Quoted(Text());
  }
  std::string Record() {
    if (hostile_ && Below(30) == 0) return Pick(kNumbers);
    std::vector<std::string> names = {"user", "client", "login_time", "seq", "agent"};
    // A third of the hostile records draw 0 to 7 names with repetition, so user or client may be
    // missing or appear twice.
    if (hostile_ && Below(3) == 0) {
      names.clear();
      for (unsigned i = Below(8); i > 0; --i) names.push_back(Pick(kNames));
    } else {
      std::shuffle(names.begin(), names.end(), random_);
      // After the shuffle this keeps the first 2 to 5 names, so even an ordinary record may lack
      // user or client and be no record.
      if (Below(3) == 0) names.resize(2 + Below(4));
    }
    std::string record = "{";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) record += Space() + "," + Space();
      record += Quoted(names[i]) + Space() + ":" + Space() + Value(names[i]);
    }
    if (hostile_ && Below(40) == 0) record += ",";
    return record + Space() + "}";
  }
  void Mutate(std::string* line) {
    if (line->empty()) return;
    // at is below the size, so overwriting, inserting and erasing at it are all in range.
    const size_t at = Below(static_cast<unsigned>(line->size()));
    static const char kBytes[] = "\"\\{}[]:,0-e. \x80\xC3\x01u";
    switch (Below(3)) {
      case 0:
        (*line)[at] = kBytes[Below(sizeof kBytes - 1)];
        break;
      case 1:
        line->insert(at, 1, kBytes[Below(sizeof kBytes - 1)]);
        break;
      default:
        line->erase(at, 1);
    }
  }

  std::mt19937_64 random_;
  bool hostile_ = false;  // this line may hold anything; otherwise only what the host writes
};

// The web login record of a json-c reference, as the log built it: false when the line is refused.
bool ExpectedRecord(const Reference& r, std::string* time_text, unsigned* pid) {
  if (!r.record) return false;
  *time_text = "";
  *pid = 0;
  if (r.has_login_time) {
    // The type must be a whole number: 1.0 and "12" are refused even though json-c could convert
    // them.
    if (r.login_time_type != json_type_int) return false;
    const time_t t = static_cast<time_t>(r.login_time);
    struct tm tm;
    char text[32];
    // tm_year counts from 1900. The limits keep the year at four digits, so the text has 19
    // characters and fits the buffer.
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 1000 || tm.tm_year + 1900 > 9999) return false;
    strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm);
    *time_text = text;
  }
  // seq must fit an unsigned int. A number clamped by json-c is still far above UINT_MAX, so the
  // clamping cannot let it through.
  if (r.has_seq && (r.seq_type != json_type_int || r.seq < 0 || r.seq > UINT_MAX)) return false;
  if (r.has_seq) *pid = static_cast<unsigned>(r.seq);
  // An absent agent is accepted and r.agent stays empty, which is the descr the log is then
  // expected to give.
  return !r.has_agent || r.agent_type == json_type_string;
}

class SessionLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed zone without summer time makes the time texts the same on every machine. The minus
    // sign means east of UTC, so time 0 reads 1970/01/01 09:00:00.
    setenv("TZ", "JST-9", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  TempRoot root_;
};

TEST_F(SessionLineTest, EveryPlainRecordIsTheSameRecordToJsonC) {
  // The fixed seed repeats the same lines on each run of the same build, so a failing line can be
  // found again.
  LineMaker maker(20261224);
  // One reader serves all lines, so anything left over from an earlier line would show up as a
  // difference.
  kalosys::PlainSessionLineReader reader;
  int taken = 0, records = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::string line = maker.Line();
    const Reference r = JsonC(line);
    records += r.record;
    kalosys::PlainSessionLine f;
    // The check goes one way only: the plain reader may leave any line to json-c, but whatever it
    // takes must agree.
    if (!reader.Read(line.data(), line.size(), &f)) continue;
    ++taken;
    ASSERT_TRUE(r.record) << line;
    EXPECT_EQ(f.id, r.id) << line;
    EXPECT_EQ(f.user, r.user) << line;
    EXPECT_EQ(f.client, r.client) << line;
    // Both must agree that the member is there before its value is compared, since the value of an
    // absent member means nothing.
    ASSERT_EQ(f.has_login_time, r.has_login_time) << line;
    if (f.has_login_time) {
      EXPECT_EQ(r.login_time_type, json_type_int) << line;
      EXPECT_EQ(f.login_time, r.login_time) << line;
    }
    ASSERT_EQ(f.has_seq, r.has_seq) << line;
    if (f.has_seq) {
      EXPECT_EQ(r.seq_type, json_type_int) << line;
      EXPECT_EQ(f.seq, r.seq) << line;
    }
    ASSERT_EQ(f.has_agent, r.has_agent) << line;
    if (f.has_agent) {
      EXPECT_EQ(r.agent_type, json_type_string) << line;
      EXPECT_EQ(f.agent, r.agent) << line;
    }
  }
  // The generator must reach both sides: lines the plain reader takes and records it leaves to json-c.
  EXPECT_GT(taken, 10000);
  // Without the margin, a generator that made only easy lines would pass and leave the fallback to
  // json-c untried.
  EXPECT_GT(records, taken + 1000);
}

TEST_F(SessionLineTest, TheLinesTheHostWritesAreTakenWhole) {
  static const struct {
    const char* label;
    const char* line;
  } cases[] = {
      {"the documented line",
       "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\":{\"user\":\"alice\",\"client\":\"192.0.2.7\",\"login_time\":"
       "1766409600,"
       "\"seq\":12,\"agent\":\"Firefox on Linux\"}"},
      {"with its line end",
       "\"id\":{\"user\":\"alice\",\"client\":\"c\",\"login_time\":0,\"seq\":0,\"agent\":\"\"}\n"},
      {"escaped texts",
       "\"id\":{\"user\":\"j\\u00fcrgen\",\"client\":\"::1\",\"login_time\":-1,\"seq\":4294967295,"
       "\"agent\":\"a \\\"b\\\" \\\\ \\t\\ud83d\\ude00\"}"},
      {"texts in UTF-8",
       "\"id\":{\"user\":\"j\xC3\xBCrgen\",\"client\":\"c\",\"agent\":\"\xE2\x82\xAC\xF0\x9F\x98\x80\"}"},
  };
  kalosys::PlainSessionLineReader reader;
  for (const auto& c : cases) {
    kalosys::PlainSessionLine f;
    // Here a refusal is a failure, unlike in the random test: a reader that left everything to
    // json-c would give right answers but never do its work.
    EXPECT_TRUE(reader.Read(c.line, strlen(c.line), &f)) << c.label;
    EXPECT_TRUE(JsonC(c.line).record) << c.label;
  }
}

TEST_F(SessionLineTest, TheLoginLogAnswersAsJsonCReadsEachLine) {
  LineMaker maker(7);
  for (int i = 0; i < 4000; ++i) {
    std::string line = maker.Line();
    // The log splits at line ends and reads a file without one as one line.
    if (line.find('\n') != std::string::npos) line = line.substr(0, line.find('\n'));
    const std::string path = root_.Write("run/sessions", line + "\n");
    const Reference r = JsonC(line);
    std::string time_text;
    unsigned pid = 0;
    const bool expected = ExpectedRecord(r, &time_text, &pid);
    KALO_CURCONN* records = nullptr;
    const int count = KALOCgiLoginUserCurrentLog(path.c_str(), &records);
    // The file holds one line, so a refusal makes the whole call fail with -1 and not return an
    // empty list. The assertion also guards records[0] below.
    ASSERT_EQ(count, expected ? 1 : -1) << line;
    if (expected) {
      EXPECT_EQ(records[0].type, KALO_CONN_HTTP);
      EXPECT_EQ(records[0].who, r.user) << line;
      EXPECT_EQ(records[0].from, r.client) << line;
      EXPECT_EQ(records[0].time, time_text) << line;
      EXPECT_EQ(records[0].pid, pid) << line;
      EXPECT_EQ(records[0].descr, r.agent) << line;
    }
    free(records);
  }
}

}  // namespace
