// Text work on the PAM files, and readlink of /proc/self/exe for the program's folder. PAM splits a
// line at blanks, so the paths are checked rather than quoted.
#include "pam_session_edits.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalosystem {

namespace {

// Builds one PAM session line and supplies the edits that look for it in three PAM files and
// append it. SetPamSessionHook has to succeed first: it stores the line in this variable, which
// the edits' callbacks read when they run, so a later call also changes what edits already handed
// out look for. FindModule yields a module path to pass to it, and HookModules works the other
// way, reading module paths out of a block already in a file.
std::string hook_line;

// Bytes above 0x7f pass, so UTF-8 paths are accepted. As signed characters they would be negative
// and fail the blank test.
bool FitsPamLine(const std::string& text) {
  if (text.empty() || text[0] != '/') return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f || c == '[' || c == ']' || c == '#') return false;
  }
  return true;
}

bool IsHookLine(const std::string& line, const std::string& wanted) { return Trimmed(line) == wanted; }

// The whole trimmed line must match, so a hook that names another root or module counts as absent.
bool HookInPlace(const ConfigLines& config, const std::string&, std::string* detail) {
  for (const std::string& line : config.lines) {
    if (IsHookLine(line, hook_line)) {
      *detail = "session hook";
      return true;
    }
  }
  *detail = "no session hook for this root";
  return false;
}

bool HookApply(ConfigLines* config, const std::string& key, bool* has_replaced, std::string*) {
  *has_replaced = false;
  if (hook_line.empty()) return false;
  // Last, after the shipped session modules, so the session is recorded once they all agreed.
  InsertBlock(config, config->lines.size(), key, {hook_line});
  return true;
}

}  // namespace

bool SetPamSessionHook(const std::string& root, const std::string& module, std::string* error) {
  // Both paths are checked before the line is stored, so a refusal leaves the previous hook line
  // in force.
  for (const std::string* path : {&root, &module}) {
    if (!FitsPamLine(*path)) {
      *error =
          "'" + *path + "' cannot stand in a PAM line (an absolute path without blanks, '#', '[' or ']')";
      return false;
    }
  }
  hook_line = "session optional " + module + " root=" + root;
  return true;
}

std::string ModuleBesideSelf() {
  char self[PATH_MAX];
  // readlink adds no terminating null, so the path below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string folder = "/usr/bin";
  if (n > 0) {
    const std::string path(self, static_cast<size_t>(n));
    folder = path.substr(0, path.rfind('/'));
  }
  // A program at /opt/k/bin/tool gives the folder /opt/k/bin and the parent /opt/k, hence
  // /opt/k/lib/kalo. When readlink fails, /usr/bin leads to /usr/lib/kalo.
  const std::string parent = folder.substr(0, folder.rfind('/'));
  return parent + "/lib/kalo/pam_kalo_session.so";
}

std::string InstalledModule() { return KALO_INSTALLED_PAM_MODULE; }

std::string FindModule() {
  for (const std::string& path : {ModuleBesideSelf(), InstalledModule()}) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return std::string();
}

std::vector<std::string> HookModules(const ConfigLines& config) {
  std::vector<std::string> modules;
  size_t begin = 0, end = 0;
  if (!FindBlock(config, "session", &begin, &end)) return modules;
  for (size_t i = begin + 1; i < end; ++i) {
    // "session CONTROL MODULE ARGS...": PAM splits at blanks, and our control word has no brackets.
    std::vector<std::string> words;
    const std::string& line = config.lines[i];
    size_t at = 0;
    // After the last word of a line at is npos, and a search from there finds nothing, which ends
    // the loop.
    while ((at = line.find_first_not_of(" \t\r", at)) != std::string::npos && words.size() < 3) {
      const size_t stop = line.find_first_of(" \t\r", at);
      words.push_back(line.substr(at, stop == std::string::npos ? std::string::npos : stop - at));
      at = stop;
    }
    // A bracketed control may contain blanks and would be split into several words, so the third
    // word need not be the module. Such lines are skipped.
    if (words.size() == 3 && words[0] == "session" && words[1][0] != '[') modules.push_back(words[2]);
  }
  return modules;
}

std::string PamSessionLine() { return hook_line; }

std::vector<Edit> PamSessionEdits() {
  return {
      {"pam.d/sshd", "session", HookInPlace, HookApply},
      {"pam.d/vsftpd", "session", HookInPlace, HookApply},
      {"pam.d/login", "session", HookInPlace, HookApply},
  };
}

}  // namespace kalosystem
