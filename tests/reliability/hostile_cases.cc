// The cases, in groups: every wrong JSON type for every parameter, huge arrays, hostile names and
// PIDs, callers who are not administrators, and each method on each kind of damaged root.
#include "hostile_cases.h"

namespace kalorel {

namespace {

// Leaves the other fields at the defaults of HostileCase: code 0 both ways, the caller admin, an
// undamaged root, and nothing that may end or change. A case with no call chained after Case()
// thus demands success without effect; one that expects another answer or an effect has to say so
// with Codes(), EndsBystander() and the like.
HostileCase Case(const std::string& label, const std::string& method, const Params& params) {
  HostileCase c;
  c.label = label;
  c.method = method;
  c.params = params;
  return c;
}

// A JSON array of count copies of element, or of element_i with "$I" replaced by i.
std::string Many(int count, const std::string& element, const std::string& last = "") {
  // Commas go between elements, not after them: a count of 3 with the element "n$I" gives
  // ["n0","n1","n2"], and a count of 0 without last gives [].
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    std::string item = element;
    const size_t at = item.find("$I");
    if (at != std::string::npos) item.replace(at, 2, std::to_string(i));
    text += (i == 0 ? "" : ",") + item;
  }
  // An empty last means no closing element. Otherwise it comes behind all the copies, so a method
  // that gave up partway through a huge array would miss it and fail the case.
  if (!last.empty()) text += (count == 0 ? "" : ",") + last;
  return text + "]";
}

// Plain letters without quotes: usable as it stands for filter and sort_by, and inside a JSON
// string where the case adds the quotes.
const std::string kLong(10000, 'a');
// User and type are those CaseJail::Reset logs for the bystander, and the address has to equal
// kBystanderClient, or the control cases would no longer match it. The test replaces $PID just
// before the call, since each case has a process of its own.
const std::string kExactBystander = R"({"pid":$PID,"who":"bob","from":"192.0.2.9","type":"CIFS"})";

// The pieces are pasted in as raw JSON, with no quoting or escaping. A string must therefore bring
// its own quotes, as in R"("bob")", while a PID is passed bare. Taking the PID as text also lets a
// case send numbers that no pid_t holds, such as 4294967296.
std::string ServiceElement(const std::string& pid, const std::string& who, const std::string& from,
                           const std::string& type) {
  return R"({"pid":)" + pid + R"(,"who":)" + who + R"(,"from":)" + from + R"(,"type":)" + type + "}";
}

// Wrong values for a parameter, each with its JSON kind: a parameter is given every kind but its own.
struct WrongValue {
  const char* text;
  const char* kind;
};
// Two entries are strings: one quoted as JSON, and one that is no JSON at all and so counts as
// plain text. A string parameter is therefore given 6 of the 8 values, and an int or array
// parameter 7.
const WrongValue kWrongValues[] = {
    {"null", "null"},       {"true", "bool"},         {"7", "int"},     {"1.5", "real"},
    {"\"text\"", "string"}, {"plain text", "string"}, {"{}", "object"}, {R"([1,"a",null])", "array"},
};

// Parameters and their kinds, per method.
struct TypedParam {
  const char* method;
  const char* name;
  const char* kind;
};
// Each row adds 6 or 7 cases: the 8 strings, 5 ints and 3 arrays here make 48 + 35 + 21 = 104. A
// kind must be spelled as in kWrongValues; a misspelt one would match nothing there, and the
// parameter would be sent values of its own kind too.
const TypedParam kTypedParams[] = {
    {"list", "sort_by", "string"},
    {"list", "sort_direction", "string"},
    {"list", "filter", "string"},
    {"list", "limit", "int"},
    {"list", "start", "int"},
    {"list", "offset", "int"},
    {"list_by_user", "sort_by", "string"},
    {"list_by_user", "sort_direction", "string"},
    {"list_by_user", "limit", "int"},
    {"list_by_user", "start", "int"},
    {"download", "sort_by", "string"},
    {"download", "filter", "string"},
    {"download", "sort_direction", "string"},
    {"kick_connection", "service_conn", "array"},
    {"kick_connection", "http_conn", "array"},
    {"disable_user", "users", "array"},
};

std::vector<HostileCase> WrongTypeCases() {
  std::vector<HostileCase> cases;
  for (const TypedParam& param : kTypedParams) {
    for (const WrongValue& value : kWrongValues) {
      // One side has to be a std::string: with two const char pointers, == would compare addresses
      // instead of the text.
      if (std::string(value.kind) == param.kind) continue;
      // A value of the wrong type is no value: the method goes on with the parameter's default.
      cases.push_back(Case(std::string(param.method) + " with " + param.name + "=" + value.text, param.method,
                           {{param.name, value.text}}));
    }
  }
  return cases;
}

// Sizes of the huge arrays: 100,000 elements over HTTP; on the command line what fits one argument.
std::vector<HostileCase> HugeArrayCases(bool http) {
  // With 5000 elements, each may take at most 26 bytes with its comma to stay under 128 KiB
  // (131,072 bytes). The longest used here, a lone pid of seven digits, takes 16 with its comma,
  // so about 80,000 bytes in all. A longer element needs this sum done again.
  const int n = http ? 100000 : 5000;
  const std::string of = " of " + std::to_string(n);
  // The elements without a user carry the bystander's real PID and still may not end it: a PID
  // alone is no match. Only the case that closes with the exact element ends it. Naming the caller
  // 5000 or 100,000 times has to succeed without touching the user database, as no Disables() is
  // given, whereas unknown names have to be answered with 117.
  std::vector<HostileCase> cases = {
      Case("service_conn" + of + " elements without a user", "kick_connection",
           {{"service_conn", Many(n, R"({"pid":$PID})")}}),
      Case("service_conn" + of + " empty arrays", "kick_connection", {{"service_conn", Many(n, "[]")}}),
      Case("service_conn" + of + " elements and then the bystander exactly", "kick_connection",
           {{"service_conn", Many(n, R"({"pid":$PID})", kExactBystander)}})
          .EndsBystander(),
      Case("http_conn" + of + " elements", "kick_connection", {{"http_conn", Many(n, R"({"who":"n"})")}}),
      Case("users" + of + " times the caller's own name", "disable_user", {{"users", Many(n, "\"admin\"")}}),
      Case("users" + of + " times an unknown name", "disable_user", {{"users", Many(n, "\"nobody\"")}})
          .Codes(117, 117),
      Case("users" + of + " different unknown names", "disable_user", {{"users", Many(n, "\"n$I\"")}})
          .Codes(117, 117),
  };
  // Runs after the list is complete because Codes() sets both answers and would overwrite a
  // kNotThisWay set earlier. The arrays are sized for one way, so the other way's code is closed
  // and RunCase would skip the case there.
  for (HostileCase& c : cases) {
    if (http) {
      c.cli = kNotThisWay;
    } else {
      c.http = kNotThisWay;
      c.label += " (as many as one argument holds)";
    }
  }
  return cases;
}

std::vector<HostileCase> NameAndPidCases() {
  // The bytes ff and fe occur nowhere in UTF-8, and c3 opens a two-byte character that is never
  // finished. It is an ordinary literal because a raw string would keep the backslashes as text.
  const std::string invalid_utf8 = "\xff\xfe\xc3";
  return {
      // Names.
      Case("users with a slash", "disable_user", {{"users", R"(["a/b"])"}}).Codes(117, 117),
      Case("users naming a path outside", "disable_user", {{"users", R"(["../../../outside/bait.txt"])"}})
          .Codes(117, 117),
      Case("users naming bob with U+0000 after", "disable_user", {{"users", R"(["bob\u0000"])"}}),
      Case("users naming the caller with U+0000 after", "disable_user", {{"users", R"(["admin\u0000x"])"}}),
      Case("users with markup", "disable_user", {{"users", R"(["<script>alert(1)</script>"])"}})
          .Codes(117, 117),
      Case("users with invalid UTF-8", "disable_user", {{"users", "[\"" + invalid_utf8 + "\"]"}})
          .Codes(117, 117),
      Case("users with 10,000 bytes", "disable_user", {{"users", "[\"" + kLong + "\"]"}}).Codes(117, 117),
      Case("users with SQL", "disable_user",
           {{"users", R"(["bob' OR '1'='1", "x\"; DROP TABLE users; --"])"}})
          .Codes(117, 117),
      Case("http_conn with a path as user", "kick_connection",
           {{"http_conn", R"([{"who":"bob/../alice","from":"192.0.2.7"}])"}}),
      Case("http_conn with dots", "kick_connection", {{"http_conn", R"([{"who":"..","from":"../.."}])"}}),
      Case("http_conn naming bob with U+0000 after", "kick_connection",
           {{"http_conn", R"([{"who":"bob\u0000","from":"192.0.2.7"}])"}}),
      Case("http_conn naming the address with U+0000 after", "kick_connection",
           {{"http_conn", R"([{"who":"bob","from":"192.0.2.7\u0000"}])"}}),
      Case("http_conn with markup", "kick_connection",
           {{"http_conn", R"([{"who":"<script>","from":"<b>"}])"}}),
      Case("http_conn with invalid UTF-8", "kick_connection",
           {{"http_conn", "[{\"who\":\"" + invalid_utf8 + "\",\"from\":\"192.0.2.7\"}]"}}),
      Case("http_conn with 10,000 bytes", "kick_connection",
           {{"http_conn", "[{\"who\":\"" + kLong + "\",\"from\":\"" + kLong + "\"}]"}}),
      Case("http_conn naming bob from his address (control)", "kick_connection",
           {{"http_conn", R"([{"who":"bob","from":"192.0.2.7"}])"}})
          .EndsSessions("bob", kalorel::kWebClient),
      Case("service_conn naming bob with U+0000 after", "kick_connection",
           {{"service_conn",
             "[" + ServiceElement("$PID", R"("bob\u0000")", R"("192.0.2.9")", R"("CIFS")") + "]"}}),
      Case("service_conn with a type with U+0000 after", "kick_connection",
           {{"service_conn",
             "[" + ServiceElement("$PID", R"("bob")", R"("192.0.2.9")", R"("CIFS\u0000")") + "]"}}),
      Case("service_conn with a path as address", "kick_connection",
           {{"service_conn",
             "[" + ServiceElement("$PID", R"("bob")", R"("192.0.2.9/../x")", R"("CIFS")") + "]"}}),
      Case("service_conn with 10,000 bytes", "kick_connection",
           {{"service_conn",
             "[" + ServiceElement("$PID", "\"" + kLong + "\"", R"("192.0.2.9")", R"("CIFS")") + "]"}}),
      Case("service_conn naming the bystander exactly (control)", "kick_connection",
           {{"service_conn", "[" + kExactBystander + "]"}})
          .EndsBystander(),
      Case("filter with a slash", "list", {{"filter", R"("/")"}}),
      Case("filter with dots", "list", {{"filter", R"("..")"}}),
      Case("filter of U+0000", "list", {{"filter", R"("\u0000")"}}),
      Case("filter with markup", "list", {{"filter", R"("<script>")"}}),
      Case("filter with invalid UTF-8", "list", {{"filter", invalid_utf8}}).Codes(117, 117),
      // Longer than the upper-casing's buffer: the search cannot be made.
      Case("filter with 10,000 bytes", "list", {{"filter", kLong}}).Codes(117, 117),
      Case("sort_by with 10,000 bytes", "list", {{"sort_by", kLong}}),
      Case("sort_by with a path", "list_by_user", {{"sort_by", "../../x"}}),
      Case("filter with a NUL byte itself", "list", {{"filter", std::string("a\0b", 3)}})
          .Codes(kNotThisWay, 101),
      Case("report with a markup filter", "download", {{"filter", R"("<script>")"}}).Never("<script>"),
      Case("report of a connection described in markup", "download", {}).Never("<script>"),
      Case("report of a connection whose user is markup", "download", {}).Never("<b>mallory"),
      // PIDs that kill() reads as a process group or as every process. The log lists each for bob.
      Case("service_conn with PID 0", "kick_connection",
           {{"service_conn", "[" + ServiceElement("0", R"("bob")", R"("192.0.2.1")", R"("CIFS")") + "]"}}),
      Case("service_conn with PID 1", "kick_connection",
           {{"service_conn", "[" + ServiceElement("1", R"("bob")", R"("192.0.2.1")", R"("CIFS")") + "]"}}),
      Case("service_conn with PID 2^31-1", "kick_connection",
           {{"service_conn",
             "[" + ServiceElement("2147483647", R"("bob")", R"("192.0.2.1")", R"("CIFS")") + "]"}}),
      Case("service_conn with PID 2^31", "kick_connection",
           {{"service_conn",
             "[" + ServiceElement("2147483648", R"("bob")", R"("192.0.2.1")", R"("CIFS")") + "]"}}),
      Case("service_conn with PID 2^32-1", "kick_connection",
           {{"service_conn",
             "[" + ServiceElement("4294967295", R"("bob")", R"("192.0.2.1")", R"("CIFS")") + "]"}}),
      Case("service_conn with PID 2^32", "kick_connection",
           {{"service_conn",
             "[" + ServiceElement("4294967296", R"("bob")", R"("192.0.2.1")", R"("CIFS")") + "]"}}),
      Case("service_conn with PID -1", "kick_connection",
           {{"service_conn", "[" + ServiceElement("-1", R"("bob")", R"("192.0.2.1")", R"("CIFS")") + "]"}}),
      Case("service_conn with every awkward PID and the bystander", "kick_connection",
           {{"service_conn",
             "[" + ServiceElement("0", R"("bob")", R"("192.0.2.1")", R"("CIFS")") + "," +
                 ServiceElement("1", R"("bob")", R"("192.0.2.1")", R"("CIFS")") + "," +
                 ServiceElement("2147483647", R"("bob")", R"("192.0.2.1")", R"("CIFS")") + "," +
                 ServiceElement("2147483648", R"("bob")", R"("192.0.2.1")", R"("CIFS")") + "," +
                 ServiceElement("4294967295", R"("bob")", R"("192.0.2.1")", R"("CIFS")") + "," +
                 kExactBystander + "]"}})
          .EndsBystander(),
      Case("disable bob, whose connections carry every awkward PID", "disable_user",
           {{"users", R"(["bob"])"}})
          .EndsBystander()
          .EndsSessions("bob", "")
          .Disables(),
      // Callers who are not administrators.
      Case("kick by a user", "kick_connection",
           {{"service_conn", "[" + kExactBystander + "]"},
            {"http_conn", R"([{"who":"bob","from":"192.0.2.7"}])"}})
          .By("bob")
          .Codes(105, 105),
      Case("disable by a user", "disable_user", {{"users", R"(["alice"])"}}).By("bob").Codes(105, 105),
      Case("list by a user", "list", {}).By("bob").Codes(105, 105),
      Case("report by a user", "download", {}).By("bob").Codes(105, 105),
  };
}

// Every method on a damaged root. expected[] is the answer of list, list_by_user, download,
// kick_connection and disable_user, by command line and over HTTP.
std::vector<HostileCase> DamageCases() {
  // The two arrays are read by position, so their order is tied to that of calls[] below. In {117,
  // 117, kReport, 117, 117} the third number belongs to download, which still has to deliver its
  // report while the other four methods fail.
  static const struct {
    const char* label;
    Damage damage;
    int cli[5];
    int http[5];
  } damages[] = {
      // An empty file is what a writer killed at creation left: no connections, not a failure.
      {"empty connection log", Damage::kConnlogEmpty, {0, 0, kReport, 0, 0}, {0, 0, kReport, 0, 0}},
      {"truncated connection log",
       Damage::kConnlogTruncated,
       {117, 117, kReport, 117, 117},
       {117, 117, kReport, 117, 117}},
      {"binary connection log",
       Damage::kConnlogBinary,
       {117, 117, kReport, 117, 117},
       {117, 117, kReport, 117, 117}},
      {"connection log that is a folder",
       Damage::kConnlogFolder,
       {117, 117, kReport, 117, 117},
       {117, 117, kReport, 117, 117}},
      // Over HTTP the caller's own session is in the file, so the host itself cannot let it in.
      {"empty session file", Damage::kSessionsEmpty, {0, 0, kReport, 0, 0}, {106, 106, 106, 106, 106}},
      {"truncated session file",
       Damage::kSessionsTruncated,
       {117, 117, kReport, 117, 117},
       {117, 117, kReport, 117, 117}},
      {"binary session file",
       Damage::kSessionsBinary,
       {117, 117, kReport, 117, 117},
       {117, 117, kReport, 117, 117}},
      {"session file that is a folder",
       Damage::kSessionsFolder,
       {117, 117, kReport, 117, 117},
       {100, 100, 100, 100, 100}},
      // Sessions whose ids are no file names; a kick must end them without leaving the folder.
      {"session ids naming paths", Damage::kSessionsCraftedIds, {0, 0, kReport, 0, 0}, {0, 0, kReport, 0, 0}},
      // An id that C strings would cut short at U+0000 to another session's id.
      {"session id holding U+0000",
       Damage::kSessionsNulId,
       {117, 117, kReport, 117, 117},
       {117, 117, kReport, 117, 117}},
  };
  // Ten kinds of damage times five methods give 50 cases, each with a root that is damaged anew.
  std::vector<HostileCase> cases;
  for (const auto& d : damages) {
    // Relies on the order of the Damage enum: the session damages have to come from kSessionsEmpty
    // on, and those of the connection log before it. A value placed on the wrong side would get a
    // kick aimed at the other file.
    const bool sessions = d.damage >= Damage::kSessionsEmpty;
    // A kick names what the log and the file would give it: the bystander, or mallory's sessions.
    const Params kick = d.damage == Damage::kSessionsCraftedIds || d.damage == Damage::kSessionsNulId
                            ? Params{{"http_conn", R"([{"who":"mallory","from":"192.0.2.66"}])"}}
                        : sessions ? Params{{"http_conn", R"([{"who":"nobody","from":"192.0.2.7"}])"}}
                                   : Params{{"service_conn", "[" + kExactBystander + "]"}};
    // The kick on a plainly damaged session file names a user called nobody, so it has to look
    // into that file yet has no session to end. disable_user is sent without users, so a code
    // other than 0 comes from the damage and not from a name.
    const struct {
      const char* method;
      Params params;
    } calls[] = {
        {"list", {}}, {"list_by_user", {}}, {"download", {}}, {"kick_connection", kick}, {"disable_user", {}},
    };
    for (int i = 0; i < 5; ++i) {
      // The setters return a reference to the temporary that Case() made, so c has to be a copy; a
      // reference kept here would dangle after the statement.
      HostileCase c =
          Case(std::string(calls[i].method) + " on a " + d.label, calls[i].method, calls[i].params)
              .Damaged(d.damage)
              .Codes(d.cli[i], d.http[i]);
      // Index 3 is kick_connection. The kick has to remove all seven lines that the crafted damage
      // adds for mallory, while the files outside the root stay as they were. The id with U+0000
      // gets no such mark: that kick is answered with 117 and may end nothing. RunCase also fails
      // a marked case in which no session was there to end.
      if (d.damage == Damage::kSessionsCraftedIds && i == 3)
        c.EndsSessions("mallory", kalorel::kMalloryClient);
      cases.push_back(c);
    }
  }
  return cases;
}

}  // namespace

std::vector<HostileCase> AllHostileCases(bool http) {
  std::vector<HostileCase> cases = WrongTypeCases();
  // Only the huge arrays depend on http; the other groups are the same both ways and carry a code
  // for each. The elements of a braced list are const, so the cases are copied out of it, huge
  // texts included.
  for (const auto& group : {HugeArrayCases(http), NameAndPidCases(), DamageCases()}) {
    cases.insert(cases.end(), group.begin(), group.end());
  }
  return cases;
}

}  // namespace kalorel
