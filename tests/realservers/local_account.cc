// The account is three appended lines of the extrausers files, the form libnss-extrausers reads; its
// password is hashed with libxcrypt's yescrypt as pam_unix expects. The processes are found by their
// real uid under /proc.
#include "local_account.h"

#include <crypt.h>
#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <vector>

#include "fixtures.h"
#include "mount_namespace.h"

namespace synctest {

namespace {

// Makes a throwaway login account for a test by appending to the extrausers files, and ends its
// processes when the object goes. Create refuses to run outside a private mount namespace, writes
// the passwd, group and shadow lines, and returns an object only after the system's own lookup
// finds the account. Lock rewrites the shadow file in place. The lines aren't removed afterwards:
// they sit in copies that belong to the namespace.
constexpr char kExtrausers[] = "/var/lib/extrausers/";

std::vector<pid_t> ProcessesOf(uid_t uid) {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (const struct dirent* entry = readdir(proc)) {
    // Names that aren't numbers, such as "self", give 0 and are skipped.
    const pid_t pid = static_cast<pid_t>(atol(entry->d_name));
    if (pid <= 0) continue;
    // A zombie cannot be killed and goes once its parent, the test's server, reaps it.
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    std::string line;
    bool zombie = false;
    // The State line comes before the Uid line, so zombie is settled by the time the uid is
    // compared. A process that ended since readdir has no file to read, and the loop simply
    // doesn't run.
    while (std::getline(status, line)) {
      unsigned long real = 0;
      char state = 0;
      if (sscanf(line.c_str(), "State: %c", &state) == 1) zombie = state == 'Z';
      // The first of the four numbers on this line is the real uid.
      if (sscanf(line.c_str(), "Uid: %lu", &real) == 1) {
        if (real == uid && !zombie) pids.push_back(pid);
        break;
      }
    }
  }
  closedir(proc);
  return pids;
}

// The stream is closed on return, so the lines are in the files before Create looks the account
// up.
bool Append(const std::string& name, const std::string& line) {
  std::ofstream out(kExtrausers + name, std::ios::app | std::ios::binary);
  out << line << "\n";
  return static_cast<bool>(out);
}

// An empty result means failure. The count of 0 picks the default cost, and the null bytes make
// the library draw the salt from the system's random source. A yescrypt hash starts with "$",
// which tells it from a failure text.
std::string Hash(const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  struct crypt_data data = {};
  if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof(setting)) == nullptr) return std::string();
  const char* hash = crypt_rn(password.c_str(), setting, &data, sizeof(data));
  return hash != nullptr && hash[0] == '$' ? std::string(hash) : std::string();
}

}  // namespace

std::unique_ptr<LocalAccount> LocalAccount::Create(const std::string& shell, std::string* error,
                                                   const std::string& password, const std::string& home) {
  if (!InOwnMountNamespace()) {
    *error = "accounts are made only in a private mount namespace over copies of the account files";
    return nullptr;
  }
  std::random_device random;
  char suffix[16];
  snprintf(suffix, sizeof(suffix), "%08x", static_cast<unsigned>(random()));
  const std::string name = std::string("kalotest-") + suffix;
  uid_t uid = 0;
  // Tries up to 100 uids from 200000 to 299999 and takes the first that no account has. 0 means
  // none found yet, which can't clash with a candidate.
  for (int tries = 0; tries < 100 && uid == 0; ++tries) {
    const uid_t candidate = 200000 + random() % 100000;
    if (getpwuid(candidate) == nullptr) uid = candidate;
  }
  // "*" is no possible hash, so no password matches an account made without one. It also keeps
  // that case apart from the empty string of a failed Hash.
  const std::string hash = password.empty() ? "*" : Hash(password);
  if (uid == 0 || hash.empty()) {
    *error = "no free uid or no password hash for " + name;
    return nullptr;
  }
  const std::string id = std::to_string(uid);
  // Changed at day 19000 (2022), never expiring: an account as an administrator would make it.
  if (!Append("passwd", name + ":x:" + id + ":" + id + "::" + home + ":" + shell) ||
      !Append("group", name + ":x:" + id + ":") ||
      !Append("shadow", name + ":" + hash + ":19000:0:99999:7:::")) {
    *error = "cannot write the extrausers files";
    return nullptr;
  }
  // The written lines count only if NSS reads them. Comparing the uid as well makes sure that the
  // entry found is the one just added.
  const struct passwd* entry = getpwnam(name.c_str());
  if (entry == nullptr || entry->pw_uid != uid) {
    *error = "no passwd entry for " + name + " through NSS (is extrausers in nsswitch.conf?)";
    return nullptr;
  }
  return std::unique_ptr<LocalAccount>(new LocalAccount(name, uid));
}

// Locks the account in two ways: the hash no longer matches any password, and the account has
// expired, which also stops logins that use no password. For example
// "name:$y$...:19000:0:99999:7:::" becomes "name:!$y$...:19000:0:99999:7::1:".
bool LocalAccount::Lock() {
  std::ifstream in(std::string(kExtrausers) + "shadow", std::ios::binary);
  std::string text, line;
  // The colon keeps a longer name with the same beginning from matching.
  const std::string prefix = name_ + ":";
  bool found = false;
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      // name:hash:changed:min:max:warn:inactive:expire:
      std::vector<std::string> fields;
      size_t start = 0, colon;
      while ((colon = line.find(':', start)) != std::string::npos) {
        fields.push_back(line.substr(start, colon - start));
        start = colon + 1;
      }
      fields.push_back(line.substr(start));
      // Returns before the file is opened for writing, so a line of another form leaves it
      // untouched.
      if (fields.size() != 9) return false;
      fields[1] = "!" + fields[1];
      // Day 1 after the start of 1970, long past.
      fields[7] = "1";
      line.clear();
      for (size_t i = 0; i < fields.size(); ++i) line += (i ? ":" : "") + fields[i];
      found = true;
    }
    text += line + "\n";
  }
  in.close();
  // Opening truncates the file, which is why all its lines were gathered in text first.
  std::ofstream out(std::string(kExtrausers) + "shadow", std::ios::binary | std::ios::trunc);
  out << text;
  return found && static_cast<bool>(out);
}

bool LocalAccount::EndProcesses(int timeout_ms) {
  // Each round lists the processes anew and kills what it finds, so one forked in between is
  // caught by the next. True comes only from a round that found none left.
  return WaitUntil(
      [this] {
        const std::vector<pid_t> left = ProcessesOf(uid_);
        for (pid_t pid : left) kill(pid, SIGKILL);
        return left.empty();
      },
      timeout_ms);
}

// Waits up to 10 seconds, so that no process of the account outlives the object into the rest of
// the test.
LocalAccount::~LocalAccount() { EndProcesses(10000); }

}  // namespace synctest
