// The template is made with the build's tools and real logins through entry.cgi; the cases' copies
// are plain file copies, which keep the sessions valid, since a session is its line and its
// access-time file.
#include "hostile_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "programs.h"
#include "run_program.h"
#include "session_line.h"
#include "session_lines.h"

namespace kalorel {

namespace {

// Runs a tool of the build (kalo-user, kalo-connlog) on root.
bool Tool(const std::string& program, const std::string& root, const std::vector<std::string>& args,
          std::string* error, const std::string& stdin_text = "") {
  // The root goes before the subcommand and its options, which are appended next. error is written
  // only on failure, so a caller can simply return false and pass the tool's own account on.
  std::vector<std::string> argv = {kalotest::ProgramPath(program), "--root", root};
  argv.insert(argv.end(), args.begin(), args.end());
  kalotest::RunOptions options;
  options.stdin_text = stdin_text;
  const kalotest::RunResult run = kalotest::RunProgram(argv, options);
  if (run.exit_code != 0) *error = program + ": " + run.Describe();
  return run.exit_code == 0;
}

// Rewrites the whole file with the line at its end, so the line has to bring its own newline. The
// mode 0600 is given again at each write.
bool AppendLine(const kalotest::TempRoot& jail, const std::string& line) {
  return jail.WriteFile("root/run/sessions", jail.ReadFile("root/run/sessions") + line, 0600);
}

// access_file is false for ids that are no file names. Pasted behind the folder,
// ../../../outside/bait.txt would climb from root/run/sessions.access.time to the top of the jail
// and empty the very bait that the test watches.
bool AppendSession(const kalotest::TempRoot& jail, const std::string& id, const std::string& user,
                   const std::string& client, unsigned int seq, bool access_file) {
  return AppendLine(jail, kalotest::SessionLine(id, user, client, kalotest::kSessionLoginTime, seq)) &&
         (!access_file || jail.WriteFile("root/run/sessions.access.time/" + id, ""));
}

bool Damaged(const kalotest::TempRoot& jail, Damage damage) {
  const std::string connlog = "root/var/connlog.db";
  const std::string sessions = "root/run/sessions";
  // The fixed seed yields the same bytes in every run, so a failure on a binary file can be
  // repeated.
  std::mt19937 random(7);
  std::string bytes(4096, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  switch (damage) {
    case Damage::kNone:
      return true;
    case Damage::kConnlogEmpty:
      return jail.WriteFile(connlog, "");
    case Damage::kConnlogTruncated: {
      const std::string whole = jail.ReadFile(connlog);
      // Half of a single byte would be an empty file, which is a different damage with different
      // expected answers; such a log counts as a failed setup.
      return whole.size() > 1 && jail.WriteFile(connlog, whole.substr(0, whole.size() / 2));
    }
    case Damage::kConnlogBinary:
      return jail.WriteFile(connlog, bytes);
    case Damage::kConnlogFolder:
      // The file has to go first, since a folder cannot be made under a name that is taken.
      return unlink(jail.Path(connlog).c_str()) == 0 && jail.MakeFolder(connlog);
    case Damage::kSessionsEmpty:
      return jail.WriteFile(sessions, "", 0600);
    case Damage::kSessionsTruncated: {
      const std::string whole = jail.ReadFile(sessions);
      // Cuts only into the last line, which is alice's because Build appends hers last. If that
      // line has 120 bytes, the file loses its final 60, and the lines of the admin and bob logins
      // stay whole for the calls over HTTP.
      const std::string last = SplitLines(whole).back();
      return jail.WriteFile(sessions, whole.substr(0, whole.size() - last.size() / 2), 0600);
    }
    case Damage::kSessionsBinary:
      // The junk goes behind the sound lines, so the caller's own session is still in the file.
      return jail.WriteFile(sessions,
                            jail.ReadFile(sessions) + "\x01\x7f\xfe\xff" + bytes.substr(0, 64) + "\n", 0600);
    case Damage::kSessionsFolder:
      return unlink(jail.Path(sessions).c_str()) == 0 && jail.MakeFolder(sessions);
    case Damage::kSessionsCraftedIds: {
      // One ordinary session comes first, so the kick also has a proper access-time file to
      // remove. The six crafted ids follow with seq 91 to 96.
      bool ok = AppendSession(jail, SessionId("mallory", 0), "mallory", kMalloryClient, 90, true);
      unsigned int seq = 91;
      for (const char* id : {"../../../outside/bait.txt", "../../../outside/keep", "..", ".", "",
                             "a/../../../../outside/bait.txt"}) {
        ok = ok && AppendSession(jail, id, "mallory", kMalloryClient, seq++, false);
      }
      return ok;
    }
    // The part before the escape is the id of alice's real session. Code that stopped at the NUL
    // would take mallory's line for hers and could end the wrong session.
    case Damage::kSessionsNulId:
      // Raw: the host's writer would escape the backslash, and the id must hold a JSON escape of NUL.
      return AppendLine(jail,
                        "\"" + SessionId("alice", 0) + "\\u0000zz\":{\"user\":\"mallory\",\"client\":\"" +
                            kMalloryClient +
                            "\",\"login_time\":1766409600,\"seq\":99,\"agent\":\"Firefox on Linux\"}\n");
  }
  // Each case above returns, so only a value that is not listed gets here, and it counts as a
  // failed setup.
  return false;
}

}  // namespace

bool HostileTemplate::Build(std::string* error) {
  // The bait and the keep folder lie beside root, where the crafted ids point; a call that
  // followed such an id would show up in OutsideChanges().
  if (!jail_.ok() || !jail_.MakeFolder("root/etc") || !jail_.MakeFolder("root/var") ||
      !jail_.MakeFolder("root/run/sessions.access.time") || !jail_.MakeFolder("outside/keep") ||
      !jail_.WriteFile("outside/bait.txt", "bait\n") || !jail_.WriteFile("outside/keep/also.txt", "also\n")) {
    *error = "cannot lay out the jail";
    return false;
  }
  const std::string root = jail_.Path("root");
  // Only admin and bob are given passwords, because only they log in below.
  if (!Tool("kalo-user", root, {"add", "admin", "--admin", "--password-stdin"}, error, "admin-Secret-1\n") ||
      !Tool("kalo-user", root, {"add", "admin2", "--admin"}, error) ||
      !Tool("kalo-user", root, {"add", "bob", "--password-stdin"}, error, "bob-Secret-3\n") ||
      !Tool("kalo-user", root, {"add", "alice"}, error)) {
    return false;
  }
  // Connections with the PIDs that kill() reads in other ways, and one whose texts are markup.
  for (const char* pid : {"0", "1", "2147483647", "2147483648", "4294967295"}) {
    // All five lines belong to bob, so disabling him makes the method deal with every one of these
    // PIDs in a single call.
    if (!Tool("kalo-connlog", root,
              {"add", "--pid", pid, "--type", "CIFS", "--user", "bob", "--from", kPidClient}, error)) {
      return false;
    }
  }
  // The user and the description are the texts that the report cases forbid in the answer. The PID
  // is 2^31-2, so the line shares none with the awkward ones above.
  if (!Tool("kalo-connlog", root,
            {"add", "--pid", "2147483646", "--type", "CIFS", "--user", "<b>mallory</b>", "--from", "<i>x</i>",
             "--descr", "<script>alert(1)</script>"},
            error)) {
    return false;
  }
  CgiReply reply;
  // The logins need the accounts made above. Their ids and tokens are kept for CallOverHttp, which
  // sends them as cookie and header.
  if (!CgiLoginAs(root, "admin", "admin-Secret-1", "127.0.0.1", &admin_, &reply) ||
      !CgiLoginAs(root, "bob", "bob-Secret-3", "127.0.0.1", &bob_, &reply)) {
    *error = "login: " + reply.Describe();
    return false;
  }
  // Bob's two sessions are what the control kick ends. Alice's comes from the same client and has
  // to survive it, so a kick that went by the address alone would be noticed.
  if (!AppendSession(jail_, SessionId("bob", 1), "bob", kWebClient, 21, true) ||
      !AppendSession(jail_, SessionId("bob", 2), "bob", kWebClient, 22, true) ||
      !AppendSession(jail_, SessionId("alice", 0), "alice", kWebClient, 23, true)) {
    *error = "cannot write the sessions";
    return false;
  }
  return true;
}

bool CaseJail::Reset(const HostileTemplate& from, Damage damage, bool with_bystander, std::string* error) {
  bystander_.reset();
  // The server folder is left alone: the worker's web server keeps its state there and goes on
  // serving the same root path from case to case.
  kalotest::RemoveTree(jail_.Path("root"));
  kalotest::RemoveTree(jail_.Path("outside"));
  if (!jail_.ok() || !CopyTree(from.jail(), jail_.path(), error) || !jail_.MakeFolder("server")) {
    if (error->empty()) *error = "no jail";
    return false;
  }
  kalotest::FakeServerOptions options;
  options.name = "smbd";
  // Without with_bystander nothing is started and bystander_ stays null, which also skips the log
  // entry below.
  if (with_bystander && (bystander_ = kalotest::FakeServer::Start(options, error)) == nullptr) return false;
  if (bystander_ != nullptr && !Tool("kalo-connlog", root(),
                                     {"add", "--pid", std::to_string(bystander_->pid()), "--type", "CIFS",
                                      "--user", "bob", "--from", kBystanderClient, "--descr", "share"},
                                     error)) {
    return false;
  }
  // Comes after the tool has logged the bystander: an entry added later would fill the empty log
  // again or meet a damaged one.
  if (!Damaged(jail_, damage)) {
    *error = "cannot damage the root";
    return false;
  }
  // Taken after the damage, so that only what the call itself does counts as a change. root has
  // its own snapshot, and server is left out because the web server writes there.
  outside_before_ = SnapshotTree(jail_.path(), {"root/", "server/"});
  inside_before_ = SnapshotTree(root());
  sessions_before_ = sessions_now();
  return true;
}

std::string CaseJail::OutsideChanges() const {
  // The exclusions must match those of the snapshot in Reset(), or the differing part would be
  // reported as a change.
  return TreeChanges(outside_before_, SnapshotTree(jail_.path(), {"root/", "server/"}), true);
}

std::string CaseJail::InsideChanges(bool sessions_may_change, bool users_may_change,
                                    bool ends_may_change) const {
  // The audit log and entry.cgi's own state (counts of failed logins and of calls without a session).
  std::vector<std::string> skip = {"var/audit.log", "var/cgi-state", "run/lock"};
  // The history of what a kick or a disable ended.
  if (ends_may_change) skip.push_back("var/history.db");
  // The sessions do not go unchecked: for these cases RunCase compares the remaining lines and the
  // access-time files itself.
  if (sessions_may_change) skip.push_back("run/sessions");  // the access-time folder too
  if (users_may_change) skip.push_back("etc/users.db");
  // The list is taken out of both snapshots; taken out of one alone, each skipped file would look
  // added or lost.
  return TreeChanges(Without(inside_before_, skip), Without(SnapshotTree(root()), skip), false);
}

bool CaseJail::HasAccessFile(const std::string& id) const {
  // Only a plain name names a file of the folder.
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos) return false;
  // Reached only by plain names. Without the check above, the crafted id that points at bait.txt
  // would find the bait, and RunCase would take it for an access-time file left behind.
  return access((root() + "/run/sessions.access.time/" + id).c_str(), F_OK) == 0;
}

}  // namespace kalorel
