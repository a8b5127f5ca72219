/*
 * Builds the test databases in two stages. The command line programs first add two users and one
 * connection, which creates the files and their tables. SqlOn then inserts the bulk rows directly,
 * and it has to come second because it opens existing databases only. The import file written
 * separately repeats the same cycle of pids, so its records fall on the same processes as the
 * inserted connections.
 */
#include "database_root.h"

#include <fstream>

#include "database_plant.h"
#include "programs.h"
#include "run_program.h"

namespace kalorel {

// For "bob" this gives "bob-Secret-9"; logging in to a root made here needs the same function.
std::string DbPassword(const std::string& user) { return user + "-Secret-9"; }

bool MakeBusyRoot(const kalotest::TempRoot& root, std::string* error) {
  if (!root.ok()) {
    *error = "no root";
    return false;
  }
  for (const char* user : {"admin", "bob"}) {
    std::vector<std::string> argv = {
        kalotest::ProgramPath("kalo-user"), "--root", root.path(), "add", user, "--password-stdin"};
    if (std::string(user) == "admin") argv.push_back("--admin");
    kalotest::RunOptions options;
    options.stdin_text = DbPassword(user) + "\n";
    const kalotest::RunResult added = kalotest::RunProgram(argv, options);
    if (added.exit_code != 0) {
      *error = added.Describe();
      return false;
    }
  }
  const kalotest::RunResult logged =
      kalotest::RunProgram({kalotest::ProgramPath("kalo-connlog"), "--root", root.path(), "add", "--pid", "1",
                            "--type", "SSH", "--user", "admin", "--from", "192.0.2.1"});
  if (logged.exit_code != 0) {
    *error = logged.Describe();
    return false;
  }
  // The recursion starts at 0 and stops once i reaches kUserRows - 1, so 300 rows give u000 to
  // u299 with uids 5000 to 5299.
  const std::string users =
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kUserRows - 1) +
      ") INSERT INTO users(name, uid, password) SELECT printf('u%03d', i), 5000 + i, '' FROM n";
  // Row 0 gets pid 3000000, row 49 gets 3000049 and row 50 starts again at 3000000, so 2000 rows
  // leave 40 connections on each pid.
  const std::string connections =
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kConnRows - 1) +
      ") INSERT INTO connections(pid, time, client, user, descr, type) SELECT " +
      std::to_string(kFirstDeadPid) + " + i % " + std::to_string(kDeadPids) +
      ", '2026/12/22 09:15:02', '192.0.2.9', 'bob', 'share ' || i, 4 FROM n";
  return SqlOn(root.Path("etc/users.db"), users, error) &&
         SqlOn(root.Path("var/connlog.db"), connections, error);
}

// Writes one JSON object per line over whatever path held; a count of 0 leaves an empty file.
bool WriteImportFile(const std::string& path, int count) {
  std::ofstream out(path);
  for (int i = 0; i < count; ++i) {
    out << R"({"pid":)" << kFirstDeadPid + i % kDeadPids
        << R"(,"time":"2026/12/22 09:15:02","from":"192.0.2.9","who":"bob","descr":"imported )" << i
        << R"(","type":"CIFS"})"
        << "\n";
  }
  return static_cast<bool>(out);
}

}  // namespace kalorel
