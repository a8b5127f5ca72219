// The machine's account, NSS, PAM and Samba files as copies for one test: /etc copied whole with
// kalo-system install run on the copy for the test's root, the extrausers folder, /home and Samba's
// state and cache folders fresh, each bound over the original. Only inside a private mount namespace (see
// mount_namespace.h), so the binds and everything written through them end with the test.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace synctest {

class SystemCopy {
 public:
  // Returns null with the reason in *error. smb_conf, when not empty, replaces the copy's
  // samba/smb.conf before the install.
  static std::unique_ptr<SystemCopy> Make(const std::string& root, const std::string& smb_conf,
                                          std::string* error);
  // The same copies bound over the originals, without the install: for tests of kalo-system itself.
  static std::unique_ptr<SystemCopy> Isolate(const std::string& smb_conf, std::string* error);
  // The copy of /etc, bound over /etc.
  std::string etc() const { return dir_ + "/etc"; }
  ~SystemCopy();
  SystemCopy(const SystemCopy&) = delete;
  SystemCopy& operator=(const SystemCopy&) = delete;

  // What kalo-system install printed, for failure messages.
  const std::string& install_output() const { return install_output_; }

 private:
  explicit SystemCopy(const std::string& dir) : dir_(dir) {}
  bool Bind(const std::string& copy, const std::string& target, std::string* error);

  const std::string dir_;
  std::vector<std::string> mounted_;
  std::string install_output_;
};

}  // namespace synctest
