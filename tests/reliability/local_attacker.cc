// The attacker's tries are plain programs of the machine (ls, cat, flock), as a local user would run
// them; flock -w 1 gives up after a second when it could open the lock file but not lock it.
#include "local_attacker.h"

#include <sys/stat.h>

#include "kalo/kalo_sys_admin.h"

namespace kalorel {

// Starts commands as uid and gid 65534 through setpriv and judges each by its exit code.
// AttackRoot passes a fixed table of commands through RunAsAttacker and returns one outcome per
// row, in table order, which DescribeAttacks joins into a single line. PrivateModeProblems works
// apart from these: it starts no program and reads types and modes with lstat as the calling user.
kalotest::RunResult RunAsAttacker(const std::vector<std::string>& argv) {
  std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  full.insert(full.end(), argv.begin(), argv.end());
  kalotest::RunOptions options;
  options.timeout_seconds = 60;
  return kalotest::RunProgram(full, options);
}

std::vector<AttackOutcome> AttackRoot(const std::string& root, const std::string& session_id) {
  const std::string lock = root + "/run/lock/cgi-" + std::to_string(KALO_CGI_SESSION_SECTION_KEY) + ".lock";
  const struct {
    const char* label;
    std::vector<std::string> argv;
    bool allowed;
  } tries[] = {
      {"list the root", {"/bin/ls", root}, true},
      {"list the session ids", {"/bin/ls", root + "/run/sessions.access.time"}, false},
      {"read the session file", {"/bin/cat", root + "/run/sessions"}, false},
      {"read a session's token", {"/bin/cat", root + "/run/sessions.access.time/" + session_id}, false},
      {"list the lock folder", {"/bin/ls", root + "/run/lock"}, false},
      {"hold the session lock", {"/usr/bin/flock", "-x", "-w", "1", lock, "/bin/true"}, false},
  };
  std::vector<AttackOutcome> outcomes;
  for (const auto& t : tries) {
    AttackOutcome outcome;
    outcome.label = t.label;
    outcome.expected_allowed = t.allowed;
    // Any exit code but 0 counts as refused. For the flock row, 0 means that the lock file was
    // opened and locked and that /bin/true ran under the lock.
    outcome.allowed = RunAsAttacker(t.argv).exit_code == 0;
    outcomes.push_back(outcome);
  }
  return outcomes;
}

std::string DescribeAttacks(const std::vector<AttackOutcome>& outcomes) {
  std::string text;
  for (const AttackOutcome& outcome : outcomes) {
    if (!text.empty()) text += ", ";
    text += outcome.label + (outcome.allowed ? ": ALLOWED" : ": refused");
  }
  return text;
}

std::string PrivateModeProblems(const std::string& root, const std::vector<std::string>& folders,
                                const std::vector<std::string>& files) {
  std::string problems;
  auto check = [&](const std::string& rel, bool folder) {
    struct stat st;
    const mode_t want = folder ? 0700 : 0600;
    if (lstat((root + "/" + rel).c_str(), &st) != 0) {
      // The mask 07777 keeps the setuid, setgid and sticky bits, so a folder of mode 01700 is
      // reported too.
      problems += rel + " is missing; ";
    } else if ((folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) || (st.st_mode & 07777) != want) {
      char mode[16];
      // Prints the whole st_mode, type bits included, so a wrong type shows as well: a regular
      // file of 0644 gives 100644, a folder of 0755 gives 40755.
      snprintf(mode, sizeof(mode), "%o", static_cast<unsigned>(st.st_mode));
      problems += rel + " has mode " + mode + "; ";
    }
  };
  for (const std::string& rel : folders) check(rel, true);
  for (const std::string& rel : files) check(rel, false);
  return problems;
}

}  // namespace kalorel
