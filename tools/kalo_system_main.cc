// kalo-system: puts a root's account database in charge of the machine's services, and takes it back.
//
//   kalo-system [--root DIR] [--etc DIR] install | uninstall | status
//
// install adds extrausers to nsswitch.conf's passwd, group and shadow lines, Samba's global options
// (obey pam restrictions, a passdb backend), vsftpd's session_support and the session hook of sshd's,
// vsftpd's and login's PAM files (pam_kalo_session.so by the absolute path found here), each as a marked
// block, keeps the lines the blocks replaced in the root, and writes the root's etc/integration, which
// tells the system library to export the root's users (homes in /home), then exports them once. The PAM
// stacks' auth and account parts are only checked: Debian's pam_unix reads shadow through NSS, so the
// shipped common-auth and common-account already see the exported accounts. uninstall takes the exported
// accounts out of the extrausers files and Samba's store, leaves their homes, and puts back what install
// changed, byte for byte; status prints one line per item, the modules named loaded as their services
// load them, and exits 0 only when all hold. install and uninstall leave an audit line in the root,
// refused ones included.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "home_folder.h"
#include "kalo/kalo_sys_admin.h"
#include "system_integration/config_lines.h"
#include "system_integration/etc_edits.h"
#include "system_integration/file_text.h"
#include "system_integration/module_check.h"
#include "system_integration/pam_session_edits.h"
#include "system_integration/saved_edits.h"
#include "tool_audit.h"
#include "tool_common.h"

namespace {

using kalosystem::ConfigLines;
using kalosystem::Edit;
using kalosystem::FileText;
using kalosystem::SavedEdits;
using kalotools::kExitOk;
using kalotools::kExitRefused;
using kalotools::kExitUsage;

constexpr char kProgram[] = "kalo-system";
const kalotools::ProgramInfo kInfo = {
    kProgram,
    "Usage: kalo-system [--root DIR] [--etc DIR] install | uninstall | status\n"
    "Put a data root's account database in charge of the machine's services, and take it back.\n"
    "\n"
    "Commands:\n"
    "  install         add extrausers to nsswitch.conf, Samba's global options, vsftpd's\n"
    "                  session_support and the PAM session hook as marked blocks, keep the lines\n"
    "                  they replace in the root, write its etc/integration and export its users\n"
    "  uninstall       take the exported accounts out (homes stay) and put back what install\n"
    "                  changed, byte for byte\n"
    "  status          print one line per item; exit 0 only when all are in place\n"
    "\n"
    "Options:\n"
    "  --root DIR      the data root (default: $KALO_ROOT, else /var/lib/kalo)\n"
    "  --etc DIR       the machine's configuration folder (default: /etc)\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 refused (a file cannot be changed, an item missing), 2 usage error.\n",
    {"--root", "--etc"},
};
constexpr char kExtrausersDir[] = "/var/lib/extrausers";
constexpr char kIntegration[] = "etc/integration";
constexpr char kSaved[] = "etc/integration.saved";
constexpr char kDefaultHomeBase[] = "/home";

int Usage(const std::string& message) { return kalotools::UsageError(kProgram, message); }
int Refused(const std::string& message) { return kalotools::Message(kProgram, kExitRefused, message); }

struct Places {
  std::string root;
  std::string etc;
  std::string RootPath(const std::string& relative) const { return root + "/" + relative; }
  std::string EtcPath(const std::string& relative) const { return etc + "/" + relative; }
};

std::string Absolute(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A root state file: 0600, owned by whoever runs the tool.
bool WriteRootFile(const std::string& path, const std::string& bytes, std::string* error) {
  FileText current;
  if (!kalosystem::ReadFileText(path, &current, error)) return false;
  if (current.exists && current.bytes == bytes && current.mode == 0600) return true;
  FileText target;
  target.mode = 0600;
  target.owner = geteuid();
  target.group = getegid();
  return kalosystem::WriteFileAtomically(path, target, bytes, error);
}

bool LoadSaved(const Places& places, SavedEdits* saved, std::string* error) {
  FileText file;
  if (!kalosystem::ReadFileText(places.RootPath(kSaved), &file, error)) return false;
  if (!file.exists) {
    *saved = SavedEdits();
    return true;
  }
  if (!SavedEdits::Parse(file.bytes, saved)) {
    *error = places.RootPath(kSaved) + " is damaged; nothing was changed";
    return false;
  }
  return true;
}

std::string Program(const char* name) {
  for (const char* folder : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
    std::string path = std::string(folder) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string();
}

// The folder of the users' homes: the one etc/integration names already, unless it lies inside the data
// root (an older install's), else /home.
std::string HomeBase(const Places& places) {
  FileText current;
  std::string error;
  if (!kalosystem::ReadFileText(places.RootPath(kIntegration), &current, &error) || !current.exists) {
    return kDefaultHomeBase;
  }
  const std::string prefix = "home_base=";
  std::string base;
  for (const std::string& line : ConfigLines::Parse(current.bytes).lines) {
    const std::string text = kalosystem::Trimmed(line);
    if (text.compare(0, prefix.size(), prefix) == 0) base = kalosystem::Trimmed(text.substr(prefix.size()));
  }
  const bool inside_root =
      base == places.root || base.compare(0, places.root.size() + 1, places.root + "/") == 0;
  return base.empty() || base[0] != '/' || inside_root ? kDefaultHomeBase : base;
}

std::string IntegrationText(const Places& places) {
  const bool samba = access(places.EtcPath("samba/smb.conf").c_str(), F_OK) == 0;
  std::string text =
      "# Written by kalo-system install: the system library keeps the machine's accounts in step with this\n"
      "# root's users. kalo-system uninstall removes it.\n";
  text += std::string("extrausers_dir=") + kExtrausersDir + "\n";
  text += std::string("samba=") + (samba ? "yes" : "no") + "\n";
  text += "home_base=" + HomeBase(places) + "\n";
  if (samba) {
    const std::string pdbedit = Program("pdbedit"), smbpasswd = Program("smbpasswd");
    if (!pdbedit.empty()) text += "pdbedit=" + pdbedit + "\n";
    if (!smbpasswd.empty()) text += "smbpasswd=" + smbpasswd + "\n";
  }
  return text;
}

// The distinct files of the edits, in order.
std::vector<std::string> EditedFiles() {
  std::vector<std::string> files;
  for (const Edit& edit : kalosystem::AllEdits()) {
    if (files.empty() || files.back() != edit.file) files.push_back(edit.file);
  }
  return files;
}

// Takes key's block out of config, putting back the line it replaced. False when the block replaced a
// line the record does not hold.
bool RemoveBlock(ConfigLines* config, const std::string& key, const kalosystem::SavedFile& saved,
                 bool replaces_lines) {
  size_t begin = 0, end = 0;
  if (!kalosystem::FindBlock(*config, key, &begin, &end)) return true;
  const auto original = saved.replaced.find(key);
  if (original == saved.replaced.end() && saved.added.count(key) == 0 && replaces_lines) {
    // Without the record this block may have stood for a line of the administrator's; keep it.
    return false;
  }
  config->lines.erase(config->lines.begin() + static_cast<long>(begin),
                      config->lines.begin() + static_cast<long>(end) + 1);
  if (original != saved.replaced.end()) {
    config->lines.insert(config->lines.begin() + static_cast<long>(begin), original->second);
  }
  return true;
}

bool ReplacesLines(const std::string& file) { return file == "nsswitch.conf" || file == "vsftpd.conf"; }

// Whether the markers of every file install edits pair up; *error names the first file and line that
// do not. A block without its end cannot be taken out without guessing where it ends.
bool MarkersPairedEverywhere(const Places& places, std::string* error) {
  for (const std::string& name : EditedFiles()) {
    const std::string path = places.EtcPath(name);
    FileText file;
    if (!kalosystem::ReadFileText(path, &file, error)) return false;
    std::string problem;
    if (file.exists && !kalosystem::MarkersPaired(ConfigLines::Parse(file.bytes), &problem)) {
      *error = path + ": " + problem + "; fix the markers by hand";
      return false;
    }
  }
  return true;
}

// The saved edits of a root that may be installed on places.etc, in *saved; false with *error when it
// is installed elsewhere, a file's markers are not paired or the home base is unsafe.
bool Installable(const Places& places, SavedEdits* saved, std::string* error) {
  if (!LoadSaved(places, saved, error)) return false;
  if (!saved->etc.empty() && saved->etc != places.etc) {
    *error = "this root is installed on " + saved->etc + "; uninstall it there first";
    return false;
  }
  if (!MarkersPairedEverywhere(places, error)) {
    *error += "; nothing was changed";
    return false;
  }
  // Homes are made below the base as root, so it must be a folder nobody else can write.
  std::string problem;
  const int base = kalosys::OpenHomeBase(HomeBase(places), &problem);
  if (base < 0) {
    *error = "homes cannot be made: " + problem;
    return false;
  }
  close(base);
  return true;
}

// Applies to config, the file name at path, each of its edits not in place, noting in record what it
// replaced or added; *changed when one was applied. False with *error for a block it cannot redo.
bool ApplyEdits(const std::string& name, const std::string& path, ConfigLines* config,
                kalosystem::SavedFile* record, bool* changed, std::string* error) {
  for (const Edit& edit : kalosystem::AllEdits()) {
    if (edit.file != name) continue;
    std::string detail;
    if (edit.in_place(*config, edit.key, &detail)) continue;
    // A block of ours that no longer does its work (edited by hand) is written anew.
    if (!RemoveBlock(config, edit.key, *record, ReplacesLines(name))) {
      *error = path + ": the block " + edit.key + " has no saved original; fix it by hand";
      return false;
    }
    record->replaced.erase(edit.key);
    record->added.erase(edit.key);
    bool has_replaced = false;
    std::string replaced;
    if (!edit.apply(config, edit.key, &has_replaced, &replaced)) {
      *error = path + ": cannot edit";
      return false;
    }
    // A block appended to a last line without its '\n' ends that line; uninstall takes it off again.
    if (!config->final_newline && config->lines.back() == kalosystem::BlockEnd(edit.key)) {
      config->final_newline = true;
      record->final_newline_added = true;
    }
    if (has_replaced) {
      record->replaced[edit.key] = replaced;
    } else {
      record->added.insert(edit.key);
    }
    *changed = true;
  }
  return true;
}

int InstallSteps(const Places& places, bool* etc_changed);

// A refused install that changed no file of the etc folder leaves the record as it found it, so it
// names no etc folder that holds nothing of its own.
int Install(const Places& places) {
  std::string error;
  FileText record;
  if (!kalosystem::ReadFileText(places.RootPath(kSaved), &record, &error)) return Refused(error);
  bool etc_changed = false;
  const int result = InstallSteps(places, &etc_changed);
  if (result == kExitOk || etc_changed) return result;
  const std::string path = places.RootPath(kSaved);
  if (!record.exists) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      Refused("cannot remove " + path + ": " + strerror(errno));
  } else if (!WriteRootFile(path, record.bytes, &error)) {
    Refused(error);
  }
  return result;
}

int InstallSteps(const Places& places, bool* etc_changed) {
  std::string error;
  SavedEdits saved;
  if (!Installable(places, &saved, &error)) return Refused(error);
  saved.etc = places.etc;
  bool vsftpd_changed = false;
  for (const std::string& name : EditedFiles()) {
    const std::string path = places.EtcPath(name);
    FileText file;
    if (!kalosystem::ReadFileText(path, &file, &error)) return Refused(error);
    // Without smb.conf there is no Samba to configure; a missing nsswitch.conf means glibc's defaults,
    // which install writes out with extrausers.
    if (!file.exists && name != "nsswitch.conf") continue;
    ConfigLines config = ConfigLines::Parse(file.bytes);
    kalosystem::SavedFile& record = saved.files[name];
    if (!file.exists) {
      record = kalosystem::SavedFile();
      record.created = true;
    }
    bool changed = false;
    if (!ApplyEdits(name, path, &config, &record, &changed, &error)) return Refused(error);
    if (!changed) continue;
    vsftpd_changed = vsftpd_changed || name == "vsftpd.conf";
    // The record first: a crash between the two writes leaves originals that uninstall can still use.
    if (!WriteRootFile(places.RootPath(kSaved), saved.Serialize(), &error)) return Refused(error);
    if (!kalosystem::WriteFileAtomically(path, file, config.Join(), &error)) return Refused(error);
    *etc_changed = true;
  }
  if (!WriteRootFile(places.RootPath(kSaved), saved.Serialize(), &error)) return Refused(error);
  if (!WriteRootFile(places.RootPath(kIntegration), IntegrationText(places), &error)) return Refused(error);
  // The extrausers files and Samba's store hold the root's users from now on.
  if (KALOAccountsExport() != 0) {
    return Refused("writing the machine's accounts failed (error " + std::to_string(ORVEXErrGet()) + ")");
  }
  // sshd and login read their PAM files per session; a running vsftpd keeps the settings it started with.
  if (vsftpd_changed) {
    printf("%s: vsftpd reads session_support only when it starts: restart it (systemctl restart vsftpd)\n",
           kProgram);
  }
  return kExitOk;
}

void CollectHome(const char* name, const char* home, void* arg) {
  static_cast<std::vector<std::pair<std::string, std::string>>*>(arg)->emplace_back(name, home);
}

// "kalo-system: homes left in /home: carol, dave" for the homes that are there, as userdel leaves them.
void SayHomesLeft(const std::vector<std::pair<std::string, std::string>>& accounts) {
  std::map<std::string, std::string> by_base;
  for (const auto& [name, home] : accounts) {
    struct stat st;
    if (lstat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::string& names = by_base[home.substr(0, home.rfind('/'))];
    names += (names.empty() ? "" : ", ") + name;
  }
  for (const auto& [base, names] : by_base) {
    printf("%s: homes left in %s: %s\n", kProgram, base.empty() ? "/" : base.c_str(), names.c_str());
  }
  fflush(stdout);
}

// Takes the blocks of ours out of the file name at path, putting back what record saved (a block
// without its original is kept, named, and *kept set) and removing a file install made that is empty
// now. False with *error when the file cannot be read, written or removed.
bool UninstallFile(const std::string& name, const std::string& path, const kalosystem::SavedFile& record,
                   bool* kept, std::string* error) {
  FileText file;
  if (!kalosystem::ReadFileText(path, &file, error)) return false;
  if (!file.exists) return true;
  ConfigLines config = ConfigLines::Parse(file.bytes);
  bool changed = false;
  for (const std::string& key : kalosystem::BlockKeys(config)) {
    const size_t before = config.lines.size();
    if (!RemoveBlock(&config, key, record, ReplacesLines(name))) {
      kalotools::Message(kProgram, kExitRefused, path + ": kept the block " + key + ", no saved original");
      *kept = true;
    }
    changed = changed || config.lines.size() != before;
  }
  if (!changed) return true;
  if (record.final_newline_added) config.final_newline = false;
  if (record.created && config.lines.empty()) {
    if (unlink(path.c_str()) == 0) return true;
    *error = "cannot remove " + path + ": " + strerror(errno);
    return false;
  }
  return kalosystem::WriteFileAtomically(path, file, config.Join(), error);
}

int Uninstall(const Places& places) {
  std::string error;
  SavedEdits saved;
  if (!LoadSaved(places, &saved, &error)) return Refused(error);
  if (!saved.etc.empty() && saved.etc != places.etc) {
    return Refused("this root is installed on " + saved.etc + ", not " + places.etc);
  }
  if (!MarkersPairedEverywhere(places, &error)) return Refused(error + "; nothing was changed");
  // The accounts first, while etc/integration still says where they went; it goes with them.
  std::vector<std::pair<std::string, std::string>> accounts;
  if (KALOAccountsUnexport(CollectHome, &accounts) != 0) {
    return Refused("taking the machine's accounts out failed (error " + std::to_string(ORVEXErrGet()) +
                   "); the configuration files were not changed");
  }
  SayHomesLeft(accounts);
  bool kept = false;
  for (const std::string& name : EditedFiles()) {
    const kalosystem::SavedFile record = saved.files[name];
    if (!UninstallFile(name, places.EtcPath(name), record, &kept, &error)) return Refused(error);
  }
  if (kept) return kExitRefused;
  for (const char* relative : {kIntegration, kSaved}) {
    const std::string path = places.RootPath(relative);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Refused("cannot remove " + path + ": " + strerror(errno));
    }
  }
  return kExitOk;
}

// One status line; *all_in_place drops to false for a missing item.
void Report(bool in_place, const std::string& item, const std::string& detail, bool* all_in_place) {
  printf("%-9s %s%s\n", in_place ? "in place" : "missing", item.c_str(),
         detail.empty() ? "" : (" (" + detail + ")").c_str());
  if (!in_place) *all_in_place = false;
}

void NotHere(const std::string& item, const std::string& detail) {
  printf("%-9s %s (%s)\n", "not here", item.c_str(), detail.c_str());
}

// Whether a PAM file has a line of type naming module, or an @include of include.
bool PamHas(const ConfigLines& config, const std::string& type, const std::string& word) {
  for (const std::string& line : config.lines) {
    const std::string text = kalosystem::Trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    if (type == "@include") {
      if (text.compare(0, 9, "@include ") == 0 && kalosystem::Trimmed(text.substr(9)) == word) return true;
    } else if (text.compare(0, type.size(), type) == 0 && text.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}

void PamStatus(const Places& places, bool* all_in_place) {
  struct Check {
    const char* file;
    const char* type;
    const char* word;
    bool optional;  // the service may simply not be installed
  };
  static const Check kChecks[] = {
      {"common-auth", "auth", "pam_unix.so", false}, {"common-account", "account", "pam_unix.so", false},
      {"sshd", "@include", "common-account", true},  {"vsftpd", "@include", "common-account", true},
      {"login", "@include", "common-account", true}, {"samba", "@include", "common-account", true},
  };
  for (const Check& check : kChecks) {
    const std::string item = std::string("pam.d/") + check.file + " " + check.word;
    FileText file;
    std::string error;
    if (!kalosystem::ReadFileText(places.EtcPath(std::string("pam.d/") + check.file), &file, &error)) {
      Report(false, item, error, all_in_place);
    } else if (!file.exists && check.optional) {
      NotHere(item, "no such PAM service here");
    } else {
      const bool found = file.exists && PamHas(ConfigLines::Parse(file.bytes), check.type, check.word);
      Report(found, item, found ? "as shipped, nothing to add" : "needed for the exported accounts",
             all_in_place);
    }
  }
}

// The modules the hook's lines name, and the NSS module, each loaded as its service loads it.
void ModuleStatus(const Places& places, bool* all_in_place) {
  std::string error, detail;
  for (const Edit& edit : kalosystem::PamSessionEdits()) {
    FileText file;
    if (!kalosystem::ReadFileText(places.EtcPath(edit.file), &file, &error) || !file.exists) continue;
    for (const std::string& module : kalosystem::HookModules(ConfigLines::Parse(file.bytes))) {
      const bool loads = kalosystem::PamModuleLoads(module, &detail);
      Report(loads, edit.file + " module " + module, detail, all_in_place);
    }
  }
  const bool loads = kalosystem::LibraryLoads("libnss_extrausers.so.2", &detail);
  Report(loads, "libnss-extrausers", loads ? "NSS module loads" : "not installed or " + detail, all_in_place);
}

int Status(const Places& places) {
  bool all_in_place = true;
  std::string error;
  // A change of the accounts that was killed is set right first, so what follows is what holds.
  const int reconciled = KALOAccountsReconcile();
  if (reconciled != 0) {
    Report(reconciled > 0, "machine accounts",
           reconciled > 0 ? "brought in line with users.db after an interrupted change"
                          : "not in line with users.db (error " + std::to_string(ORVEXErrGet()) + ")",
           &all_in_place);
  }
  for (const std::string& name : EditedFiles()) {
    FileText file;
    std::string problem;
    if (kalosystem::ReadFileText(places.EtcPath(name), &file, &error) && file.exists &&
        !kalosystem::MarkersPaired(ConfigLines::Parse(file.bytes), &problem)) {
      Report(false, name + " markers", problem, &all_in_place);
    }
  }
  for (const Edit& edit : kalosystem::AllEdits()) {
    const std::string item = edit.file + " " + edit.key;
    FileText file;
    if (!kalosystem::ReadFileText(places.EtcPath(edit.file), &file, &error)) {
      Report(false, item, error, &all_in_place);
      continue;
    }
    if (!file.exists && edit.file != "nsswitch.conf") {
      NotHere(item, edit.file + " is absent");
      continue;
    }
    std::string detail;
    const bool in_place = file.exists && edit.in_place(ConfigLines::Parse(file.bytes), edit.key, &detail);
    Report(in_place, item, file.exists ? detail : "no such file", &all_in_place);
  }
  PamStatus(places, &all_in_place);
  ModuleStatus(places, &all_in_place);
  Report(IsFolder(kExtrausersDir), kExtrausersDir, "", &all_in_place);
  FileText integration;
  const bool read = kalosystem::ReadFileText(places.RootPath(kIntegration), &integration, &error);
  Report(read && integration.exists, places.RootPath(kIntegration), read ? "" : error, &all_in_place);
  fflush(stdout);
  return all_in_place ? kExitOk : kExitRefused;
}

// The command and the --root and --etc folders; false with *code (a usage error, said) otherwise.
bool ReadArguments(int argc, char** argv, std::string* command, std::string* root, std::string* etc,
                   int* code) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--root" || arg == "--etc") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        *code = Usage(arg + " needs a folder");
        return false;
      }
      *(arg == "--root" ? root : etc) = argv[++i];
    } else if (arg.compare(0, 1, "-") == 0 || !command->empty()) {
      *code = Usage("unexpected argument " + arg);
      return false;
    } else {
      *command = arg;
    }
  }
  if (command->empty()) {
    *code = Usage("a command is required");
    return false;
  }
  if (*command != "install" && *command != "uninstall" && *command != "status") {
    *code = Usage("unknown command " + *command);
    return false;
  }
  return true;
}

// install with the PAM session module found (empty: none), once its hook is set (hook_error saying
// why not) and the module loads.
int InstallWith(const Places& places, const std::string& module, bool hook_set,
                const std::string& hook_error) {
  if (module.empty()) {
    return Refused("no PAM session module: neither " + kalosystem::ModuleBesideSelf() + " nor " +
                   kalosystem::InstalledModule() + " is there; nothing was changed");
  }
  if (!hook_set) return Refused(hook_error);
  // sshd and login would run its code as root.
  if (std::string detail; !kalosystem::PamModuleLoads(module, &detail)) {
    return Refused("the PAM session module " + module + ": " + detail + "; nothing was changed");
  }
  return Install(places);
}

}  // namespace

int main(int argc, char** argv) {
  int code = kExitOk;
  if (kalotools::AnswerHelpOrVersion(kInfo, argc, argv, &code)) return code;
  std::string command, root, etc = "/etc";
  if (!ReadArguments(argc, argv, &command, &root, &etc, &code)) return code;
  if (root.empty()) {
    const char* from_env = getenv("KALO_ROOT");
    root = from_env != nullptr && from_env[0] != '\0' ? from_env : "/var/lib/kalo";
  }
  if (setenv("KALO_ROOT", root.c_str(), 1) != 0) return Refused("cannot set KALO_ROOT");
  Places places{Absolute(root), Absolute(etc)};
  if (!kalotools::DataRootUsable(kProgram, places.root, kalotools::RootUse::kRead)) return kExitUsage;
  std::string error;
  if (!IsFolder(places.etc)) return Refused("no etc folder " + places.etc);
  if (!IsFolder(places.RootPath("etc")))
    return Refused("no data root at " + places.root + " (its etc/ is missing)");
  // Only install writes the hook's line; the others find our blocks by their markers.
  const std::string module = kalosystem::FindModule();
  const bool hook_set = kalosystem::SetPamSessionHook(
      places.root, module.empty() ? kalosystem::InstalledModule() : module, &error);
  if (command == "status") return Status(places);
  const int result =
      command == "uninstall" ? Uninstall(places) : InstallWith(places, module, hook_set, error);
  Json::Value asked(Json::objectValue);
  asked["etc"] = places.etc;
  return kalotools::ExitAfterAudit(result,
                                   kalotools::AuditToolAction(kProgram, command.c_str(), asked, result));
}
