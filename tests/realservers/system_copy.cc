// Uses mount(MS_BIND) and umount2(MNT_DETACH); copying is cp -a's work.
#include "system_copy.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mount_namespace.h"
#include "programs.h"
#include "run_program.h"
#include "temp_root.h"

namespace synctest {

namespace {

// stat follows links, so a link to a folder counts; a path that cannot be examined counts as no
// folder.
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Isolate comes first so that the install runs over the binds. If the install fails, the null
// return destroys copy, whose destructor unbinds everything and deletes the folder.
std::unique_ptr<SystemCopy> SystemCopy::Make(const std::string& root, const std::string& smb_conf,
                                             std::string* error) {
  std::unique_ptr<SystemCopy> copy = Isolate(smb_conf, error);
  if (copy == nullptr) return nullptr;
  const kalotest::RunResult installed = kalotest::RunProgram(
      {kalotest::ProgramPath("kalo-system"), "--root", root, "--etc", copy->dir_ + "/etc", "install"});
  copy->install_output_ = installed.Describe();
  if (installed.exit_code != 0) {
    *error = "kalo-system install on the copy: " + installed.Describe();
    return nullptr;
  }
  return copy;
}

std::unique_ptr<SystemCopy> SystemCopy::Isolate(const std::string& smb_conf, std::string* error) {
  // Checked before anything is created or mounted, since in a shared namespace the binds below
  // would cover these folders for other processes too.
  if (!InOwnMountNamespace()) {
    *error = "refusing to bind over the machine's files outside a private mount namespace";
    return nullptr;
  }
  char pattern[] = "/tmp/kalo-system-copy-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *error = std::string("mkdtemp: ") + strerror(errno);
    return nullptr;
  }
  // From here on each early return destroys copy, which undoes the binds made so far and removes
  // the folder.
  std::unique_ptr<SystemCopy> copy(new SystemCopy(pattern));
  const std::string dir = pattern;
  // The servers run as the test's accounts and read their files through these folders.
  chmod(dir.c_str(), 0755);
  // The target must not exist yet, or cp would put the copy inside it as etc/etc.
  const kalotest::RunResult copied = kalotest::RunProgram({"/bin/cp", "-a", "/etc", dir + "/etc"});
  if (copied.exit_code != 0) {
    *error = "copying /etc: " + copied.Describe();
    return nullptr;
  }
  if (!smb_conf.empty()) {
    // The result is ignored because the copied /etc may already hold this folder; if it is really
    // missing, the fopen below fails.
    mkdir((dir + "/etc/samba").c_str(), 0755);
    FILE* out = fopen((dir + "/etc/samba/smb.conf").c_str(), "w");
    if (out == nullptr || fwrite(smb_conf.data(), 1, smb_conf.size(), out) != smb_conf.size()) {
      if (out != nullptr) fclose(out);
      *error = "cannot write the copy's smb.conf";
      return nullptr;
    }
    fclose(out);
  }
  const std::string extrausers = dir + "/extrausers";
  const kalotest::RunResult copied_users =
      IsFolder("/var/lib/extrausers")
          ? kalotest::RunProgram({"/bin/cp", "-a", "/var/lib/extrausers", extrausers})
          : kalotest::RunResult();
  if (copied_users.exit_code != 0) {
    *error =
        "/var/lib/extrausers is missing (libnss-extrausers) or cannot be copied: " + copied_users.Describe();
    return nullptr;
  }
  for (const char* name : {"passwd", "group", "shadow"}) {
    const std::string path = extrausers + "/" + name;
    // Append mode creates a missing file empty and keeps the accounts in a copied one.
    FILE* touch = fopen(path.c_str(), "a");
    if (touch != nullptr) fclose(touch);
    chmod(path.c_str(), strcmp(name, "shadow") == 0 ? 0640 : 0644);
  }
  if (!copy->Bind(extrausers, "/var/lib/extrausers", error)) return nullptr;
  // Samba's state, cache, logs and sockets start empty; its password database lives in private/.
  for (const char* folder : {"/var/lib/samba", "/var/cache/samba", "/var/log/samba", "/run/samba"}) {
    if (!IsFolder(folder)) continue;
    // The number of binds gives distinct names: extrausers is already bound, so the first Samba
    // folder found gets samba-1 and the next samba-2. A skipped folder uses up no number.
    const std::string fresh = dir + "/samba-" + std::to_string(copy->mounted_.size());
    if (mkdir(fresh.c_str(), 0755) != 0 || !copy->Bind(fresh, folder, error)) return nullptr;
  }
  // The exported users' homes are made in /home, so a fresh one takes its place.
  const std::string homes = dir + "/home";
  // The umask can narrow mkdir's mode, for example to 0700 under 077, so chmod sets it outright.
  if (mkdir(homes.c_str(), 0755) != 0 || chmod(homes.c_str(), 0755) != 0 ||
      !copy->Bind(homes, "/home", error)) {
    if (error->empty()) *error = "cannot make a fresh /home in the copy";
    return nullptr;
  }
  // This must follow the bind over /var/lib/samba for the folder to land in the copy. Where
  // /var/lib/samba does not exist, the failure is let pass.
  if (mkdir("/var/lib/samba/private", 0700) != 0 && errno != EEXIST && IsFolder("/var/lib/samba")) {
    *error = "cannot make /var/lib/samba/private in the copy";
    return nullptr;
  }
  // install exports the root's users into the extrausers folder and Samba's store (through the
  // Samba tools, which read /etc), so it runs only once all of those are the copies.
  if (!copy->Bind(dir + "/etc", "/etc", error)) return nullptr;
  return copy;
}

bool SystemCopy::Bind(const std::string& copy, const std::string& target, std::string* error) {
  if (mount(copy.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    *error = "bind " + copy + " over " + target + ": " + strerror(errno);
    return false;
  }
  // Noted only after the mount succeeded, so the destructor unmounts just what this object bound.
  mounted_.push_back(target);
  return true;
}

SystemCopy::~SystemCopy() {
  // The newest bind goes first, and MNT_DETACH works even while files under the mount are open.
  // Only then are the folders behind the binds deleted.
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  kalotest::RemoveTree(dir_);
}

}  // namespace synctest
