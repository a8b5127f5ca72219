// The details API over HTTP: administrators only and never audited, a row picked by its type and pid
// (a web session by its user and client), 121 once the row is gone, 114 for parameters of another
// form, and the idle times its sources tell: a web session's last access, a terminal's last input,
// an NFS client's last renewal; null where the service does not say.
#include <time.h>

#include "http_fixture.h"
#include "idle_terminal.h"

namespace kalohttp {
namespace {

// The tests put rows in the connection log with AddRow, make web sessions by logging in, and then
// ask this API for one row with "get" or for several with "idle". They compare the reply code
// first and the data after it. Where a test needs facts that a log row does not carry, it writes
// var/conn-details.json under the test root before the call that should show them. Parameter
// values are JSON text, which is why strings carry quotes of their own while pids stand bare.
constexpr char kDetailsApi[] = "KALO.API.ConnectionDetails";

class HttpDetailsTest : public HttpTest {
 protected:
  // Covers the calls made with CallAs's usual settings; a test that needs another HTTP method or
  // no token fills in an ApiCall itself.
  ApiReply Details(const WebLogin& login, std::vector<std::pair<std::string, std::string>> params,
                   const std::string& method = "get") {
    return CallAs(login, kDetailsApi, method, std::move(params));
  }

  // A failed ASSERT leaves only this helper: the test is marked as failed, but its next line still
  // runs.
  void AddRow(const std::string& pid, const std::string& type, const std::string& who,
              const std::string& from, const std::string& descr) {
    const kalotest::RunResult run = Tool("kalo-connlog", {"add", "--pid", pid, "--type", type, "--user", who,
                                                          "--from", from, "--descr", descr});
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
  }
};

TEST_F(HttpDetailsTest, OnlyAnAdministratorReadsThemWithoutTokenOrAuditLine) {
  AddRow("4711", "CIFS", "bob", "192.0.2.9", "projects");
  const WebLogin alice = LoginAs(kAlice);
  // The row exists and both calls are well formed, so 105 can only come from alice's rights.
  // "idle" is asked too because each method has to refuse her.
  EXPECT_EQ(Details(alice, {{"type", "\"CIFS\""}, {"pid", "4711"}}).code(), 105);
  EXPECT_EQ(Details(alice, {{"rows", R"([{"type":"CIFS","pid":4711}])"}}, "idle").code(), 105);
  const WebLogin admin = LoginAs(kAdmin);
  // Counted after both logins, so that only a line written by the call below could change the
  // number.
  const size_t before = AuditLines().size();
  ApiCall by_get;
  by_get.api = kDetailsApi;
  by_get.method = "get";
  by_get.login = &admin;
  by_get.http_method = "GET";
  by_get.token = TokenHeader::kNone;
  by_get.params = {{"type", "\"CIFS\""}, {"pid", "4711"}};
  const ApiReply reply = Call(by_get);
  ASSERT_EQ(reply.code(), 0) << reply.Describe();
  EXPECT_EQ(reply.data()["who"].asString(), "bob");
  EXPECT_EQ(reply.data()["rows"][0]["descr"].asString(), "projects");
  EXPECT_EQ(AuditLines().size(), before);
}

TEST_F(HttpDetailsTest, ParametersOfAnotherFormAre114) {
  const WebLogin admin = LoginAs(kAdmin);
  // Each case departs from a well-formed call in one respect, and the label names it in a failure.
  // The last one pairs a good row with one lacking a pid: a single bad row refuses the whole call.
  static const struct {
    const char* label;
    const char* method;
    std::vector<std::pair<std::string, std::string>> params;
  } cases[] = {
      {"no type", "get", {{"pid", "4711"}}},
      {"unknown type", "get", {{"type", "\"SMB\""}, {"pid", "4711"}}},
      {"type as a code", "get", {{"type", "4"}, {"pid", "4711"}}},
      {"no pid", "get", {{"type", "\"CIFS\""}}},
      {"negative pid", "get", {{"type", "\"CIFS\""}, {"pid", "-1"}}},
      {"pid as a text", "get", {{"type", "\"CIFS\""}, {"pid", "\"4711\""}}},
      {"client not a text", "get", {{"type", "\"CIFS\""}, {"pid", "4711"}, {"from", "7"}}},
      {"web session without a client", "get", {{"type", "\"HTTP/HTTPS\""}, {"who", "\"alice\""}}},
      {"web session without a user", "get", {{"type", "\"HTTP/HTTPS\""}, {"from", "\"127.0.0.1\""}}},
      {"no rows", "idle", {}},
      {"rows not an array", "idle", {{"rows", R"({"type":"CIFS","pid":1})"}}},
      {"no row", "idle", {{"rows", "[]"}}},
      {"a bad row", "idle", {{"rows", R"([{"type":"CIFS","pid":1},{"type":"CIFS"}])"}}},
  };
  // This test adds no rows, so a lookup made before the form check would answer 121 for a case
  // such as the client that is not a text.
  for (const auto& c : cases) EXPECT_EQ(Details(admin, c.params, c.method).code(), 114) << c.label;
  // i runs from 0 to 200, which makes 201 entries. Each is well formed by itself, so it is their
  // number that is refused.
  std::string many = "[";
  for (int i = 0; i <= 200; ++i) many += std::string(i ? "," : "") + R"({"type":"CIFS","pid":1})";
  EXPECT_EQ(Details(admin, {{"rows", many + "]"}}, "idle").code(), 114) << "201 rows";
  // No parameters are given either, yet the answer is 101 and not 114: an unknown method is
  // refused before its parameters matter.
  EXPECT_EQ(Details(admin, {}, "list").code(), 101);
}

TEST_F(HttpDetailsTest, ARowThatIsGoneIs121) {
  AddRow("4711", "CIFS", "bob", "192.0.2.9", "projects");
  AddRow("0", "NFS", "", "192.0.2.10", "NFSv4.2");
  const WebLogin admin = LoginAs(kAdmin);
  // The pid alone does not pick a row: the type has to match, and so does the client when one is
  // given. NFS rows here have pid 0, so the address tells one client from another. The admin web
  // session needs no AddRow, as the login above made it.
  static const struct {
    const char* label;
    std::vector<std::pair<std::string, std::string>> params;
    int code;
  } cases[] = {
      {"listed", {{"type", "\"CIFS\""}, {"pid", "4711"}}, 0},
      {"another type of that pid", {{"type", "\"SSH\""}, {"pid", "4711"}}, 121},
      {"another pid", {{"type", "\"CIFS\""}, {"pid", "4712"}}, 121},
      {"another client", {{"type", "\"CIFS\""}, {"pid", "4711"}, {"from", "\"192.0.2.1\""}}, 121},
      {"an NFS client by its address", {{"type", "\"NFS\""}, {"pid", "0"}, {"from", "\"192.0.2.10\""}}, 0},
      {"another NFS client", {{"type", "\"NFS\""}, {"pid", "0"}, {"from", "\"192.0.2.11\""}}, 121},
      {"a web session", {{"type", "\"HTTP/HTTPS\""}, {"who", "\"admin\""}, {"from", "\"127.0.0.1\""}}, 0},
      {"no such web session",
       {{"type", "\"HTTP/HTTPS\""}, {"who", "\"bob\""}, {"from", "\"127.0.0.1\""}},
       121},
  };
  for (const auto& c : cases) EXPECT_EQ(Details(admin, c.params).code(), c.code) << c.label;
  // The same call answered 0 in the first case, so the 121 below is due to the removal alone.
  ASSERT_EQ(Tool("kalo-connlog", {"remove", "--pid", "4711"}).exit_code, 0);
  EXPECT_EQ(Details(admin, {{"type", "\"CIFS\""}, {"pid", "4711"}}).code(), 121);
}

TEST_F(HttpDetailsTest, TheDetailsAreWhatTheFeederKeptAndTheIdleTimesWhatTheSourcesTell) {
  // The expected idle times are offsets from about this moment; the tolerance of 10 seconds in the
  // checks absorbs the time the test itself takes.
  const long long now = time(nullptr);
  // A terminal of the test's own, whose last input was five minutes ago.
  const kalotest::IdleTerminal terminal(300);
  ASSERT_TRUE(terminal.ok());
  const std::string& tty = terminal.tty();
  AddRow("4711", "CIFS", "bob", "192.0.2.9", "projects");
  // The terminal's name goes in as the row's descr and has to come back as terminal.tty. The SFTP
  // row below has an empty one, and its idle time is null.
  AddRow("4800", "SSH", "carol", "192.0.2.3", tty);
  AddRow("4801", "SFTP", "carol", "192.0.2.3", "");
  AddRow("0", "NFS", "", "192.0.2.10", "NFSv4.2");
  AddRow("4900", "AFP", "dave", "192.0.2.4", "photos");
  // Entries under smb and terminals are keyed by the row's pid, those under nfs by the client's
  // address. The NFS client's last activity is put at now - 50, hence the 50 seconds expected
  // below. Pids 4801 and 4900 get no entry.
  ASSERT_TRUE(root_.WriteFile(
      "var/conn-details.json",
      R"({"written": 1797955500, "smb": {"4711": {"sessions": [{"user": "bob", "dialect": "SMB3_11",)"
      R"( "encryption": {"cipher": "", "degree": "none"}, "signing": {"cipher": "AES-128-GMAC", "degree": "partial"}}],)"
      R"( "files": [{"path": "/srv/p/a.txt", "name": "a.txt", "sharemode": "RW", "locks": []}]}},)"
      R"( "nfs": {"192.0.2.10": {"versions": ["NFSv4.2"], "last_activity": )" +
          std::to_string(now - 50) +
          R"(}}, "terminals": {"4800": {"processes": [{"pid": 4802, "command": "-bash"}]}}})"));
  const WebLogin alice = LoginAs(kAlice);
  // Every call after this is made as admin, so alice's session is not used again and keeps its 600
  // seconds.
  AgeSession(alice.id, 600);
  const WebLogin admin = LoginAs(kAdmin);

  const ApiReply smb = Details(admin, {{"type", "\"CIFS\""}, {"pid", "4711"}});
  ASSERT_EQ(smb.code(), 0) << smb.Describe();
  EXPECT_EQ(smb.data()["type"].asString(), "CIFS");
  // The answer's as_of is the file's "written" value, passed on unchanged.
  EXPECT_EQ(smb.data()["as_of"].asInt64(), 1797955500);
  EXPECT_EQ(smb.data()["smb"]["sessions"][0]["dialect"].asString(), "SMB3_11");
  EXPECT_EQ(smb.data()["smb"]["files"][0]["name"].asString(), "a.txt");
  EXPECT_TRUE(smb.data()["idle_seconds"].isNull()) << "smbstatus does not say";

  const ApiReply ssh = Details(admin, {{"type", "\"SSH\""}, {"pid", "4800"}});
  ASSERT_EQ(ssh.code(), 0) << ssh.Describe();
  EXPECT_EQ(ssh.data()["terminal"]["tty"].asString(), tty);
  EXPECT_EQ(ssh.data()["terminal"]["processes"][0]["command"].asString(), "-bash");
  EXPECT_NEAR(ssh.data()["idle_seconds"].asDouble(), 300, 10) << ssh.Describe();

  const ApiReply web =
      Details(admin, {{"type", "\"HTTP/HTTPS\""}, {"who", "\"alice\""}, {"from", "\"127.0.0.1\""}});
  ASSERT_EQ(web.code(), 0) << web.Describe();
  ASSERT_EQ(web.data()["web"]["sessions"].size(), 1u) << web.Describe();
  EXPECT_FALSE(web.data()["web"]["sessions"][0]["login_time"].asString().empty());
  EXPECT_NEAR(web.data()["idle_seconds"].asDouble(), 600, 10) << web.Describe();

  const ApiReply nfs = Details(admin, {{"type", "\"NFS\""}, {"pid", "0"}, {"from", "\"192.0.2.10\""}});
  ASSERT_EQ(nfs.code(), 0) << nfs.Describe();
  EXPECT_EQ(nfs.data()["nfs"]["versions"][0].asString(), "NFSv4.2");

  // One call asks for six rows, and the answer keeps their order. A row without a known idle time
  // holds its place with null, so the missing pid 9999 does not turn the whole call into a 121.
  const ApiReply idle =
      Details(admin,
              {{"rows", R"([{"type":"SSH","pid":4800},{"type":"SFTP","pid":4801},)"
                        R"({"type":"NFS","pid":0,"from":"192.0.2.10"},{"type":"AFP","pid":4900},)"
                        R"({"type":"HTTP/HTTPS","who":"alice","from":"127.0.0.1"},)"
                        R"({"type":"CIFS","pid":9999}])"}},
              "idle");
  ASSERT_EQ(idle.code(), 0) << idle.Describe();
  const Json::Value& seconds = idle.data()["idle"];
  // Checked before indexing: jsoncpp reads an element past the end of a const array as null, so a
  // short answer could otherwise pass the null checks.
  ASSERT_EQ(seconds.size(), 6u) << idle.Describe();
  EXPECT_NEAR(seconds[0].asDouble(), 300, 10);
  EXPECT_TRUE(seconds[1].isNull()) << "an SFTP session has no terminal";
  EXPECT_NEAR(seconds[2].asDouble(), 50, 10);
  EXPECT_TRUE(seconds[3].isNull()) << "no AFP source tells it";
  EXPECT_NEAR(seconds[4].asDouble(), 600, 10);
  EXPECT_TRUE(seconds[5].isNull()) << "a row that is gone";
}

// On a root served by root the web server may not read the access times; then the feeder's copy, by
// login counter, tells the last access, and without it the idle time is unknown.
TEST_F(HttpDetailsTest, AnAccessTimeTheWebServerCannotReadComesFromTheFeedersCopy) {
  const WebLogin alice = LoginAs(kAlice);
  const WebLogin admin = LoginAs(kAdmin);
  ApiCall list;
  list.method = "list";
  list.login = &admin;
  const ApiReply listed = Call(list);
  ASSERT_EQ(listed.code(), 0) << listed.Describe();
  // Alice's row in the connection list carries her login counter as its pid. It is kept as text
  // because it becomes a JSON key in the file written below; if her row is missing, the test stops
  // here.
  std::string seq;
  for (const Json::Value& item : listed.data()["items"]) {
    if (item["who"].asString() == "alice") seq = std::to_string(item["pid"].asUInt());
  }
  ASSERT_FALSE(seq.empty()) << listed.Describe();
  // Removing the file stands for one that the web server cannot read. It comes after alice's
  // login, and no later call uses her session.
  ASSERT_EQ(unlink(AccessFile(alice.id).c_str()), 0);
  const std::vector<std::pair<std::string, std::string>> row = {
      {"type", "\"HTTP/HTTPS\""}, {"who", "\"alice\""}, {"from", "\"127.0.0.1\""}};
  // First without the feeder's copy: the session is still found and the code is 0, only its times
  // are null. The copy has to be written after this check, or it would supply them.
  const ApiReply unknown = Details(admin, row);
  ASSERT_EQ(unknown.code(), 0) << unknown.Describe();
  EXPECT_TRUE(unknown.data()["idle_seconds"].isNull()) << unknown.Describe();
  EXPECT_TRUE(unknown.data()["web"]["sessions"][0]["last_access"].isNull()) << unknown.Describe();
  const long long at = static_cast<long long>(time(nullptr)) - 900;
  ASSERT_TRUE(root_.WriteFile("var/conn-details.json",
                              R"({"written": 1, "web": {")" + seq + "\": " + std::to_string(at) + "}}"));
  const ApiReply kept = Details(admin, row);
  ASSERT_EQ(kept.code(), 0) << kept.Describe();
  // last_access is the stored number and must match exactly, while idle_seconds grows with the
  // clock and is only compared within 10 seconds.
  EXPECT_EQ(kept.data()["web"]["sessions"][0]["last_access"].asInt64(), at) << kept.Describe();
  EXPECT_NEAR(kept.data()["idle_seconds"].asDouble(), 900, 10) << kept.Describe();
}

}  // namespace
}  // namespace kalohttp
