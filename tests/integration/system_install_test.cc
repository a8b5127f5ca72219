// kalo-system on temporary etc folders: a table of starting files (as Debian ships them, already set by
// the administrator, edited around kalo-system's lines, missing, without a final newline) where
// install makes every item hold, a second install changes no byte, and uninstall gives back the
// starting files byte for byte, mode and owner included. install also exports the root's users into
// /var/lib/extrausers and Samba's store, so each test runs in its own mount namespace over copies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kalo_test_support.h"
#include "mount_namespace.h"
#include "system_copy.h"

namespace {

using kalotest::RunResult;

constexpr char kNsswitchDebian[] =
    "# /etc/nsswitch.conf\n"
    "\n"
    "passwd:         files systemd\n"
    "group:          files systemd\n"
    "shadow:         files systemd\n"
    "gshadow:        files systemd\n"
    "\n"
    "hosts:          files dns\n";

constexpr char kSmbDebian[] =
    "[global]\n"
    "   workgroup = WORKGROUP\n"
    "   server role = standalone server\n"
    "   obey pam restrictions = yes\n"
    "\n"
    "#======================= Share Definitions =======================\n"
    "\n"
    "[homes]\n"
    "   comment = Home Directories\n";

constexpr char kPamCommonAuth[] = "auth\t[success=1 default=ignore]\tpam_unix.so nullok\n";
constexpr char kPamCommonAccount[] =
    "account\t[success=1 new_authtok_reqd=done default=ignore]\tpam_unix.so\n";

// A file of the etc folder; absent when content is null.
struct StartFile {
  const char* path;
  const char* content;
};

class SystemInstallTest : public ::testing::Test {
 protected:
  // Only in the test's own mount namespace.
  void SetUp() override {
    if (!synctest::InOwnMountNamespace()) return;
    std::string error;
    system_ = synctest::SystemCopy::Isolate("", &error);
    ASSERT_NE(system_, nullptr) << error;
    ASSERT_TRUE(root_.ok());
    ASSERT_TRUE(etc_.ok());
    ASSERT_TRUE(etc_.MakeFolder("pam.d"));
    ASSERT_TRUE(etc_.MakeFolder("samba"));
    ASSERT_TRUE(etc_.WriteFile("pam.d/common-auth", kPamCommonAuth));
    ASSERT_TRUE(etc_.WriteFile("pam.d/common-account", kPamCommonAccount));
  }

  RunResult System(const std::string& command) {
    return kalotest::RunProgram(
        {kalotest::ProgramPath("kalo-system"), "--root", root_.path(), "--etc", etc_.path(), command});
  }

  bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  std::unique_ptr<synctest::SystemCopy> system_;
  kalotest::TempRoot root_;
  kalotest::TempRoot etc_;
};

// install writes the machine's account files, so it needs root for them.
#define KALO_INSTALL_TEST()                                                                  \
  do {                                                                                       \
    if (geteuid() != 0) GTEST_SKIP() << "needs root: install writes the machine's accounts"; \
    KALO_RUN_IN_OWN_MOUNT_NAMESPACE();                                                       \
    ASSERT_FALSE(HasFatalFailure());                                                         \
  } while (0)

TEST_F(SystemInstallTest, InstallTwiceIsInstallOnceAndUninstallGivesBackEveryByte) {
  KALO_INSTALL_TEST();
  static const struct {
    const char* label;
    const char* nsswitch;  // null: no such file
    const char* smb;       // null: no Samba
    // Lines the installed files must hold, and texts they must not.
    std::vector<std::string> nsswitch_has;
    std::vector<std::string> smb_has;
    bool changes_nothing;  // every item already holds, so install leaves the files alone
  } cases[] = {
      {"as Debian ships them",
       kNsswitchDebian,
       kSmbDebian,
       {"passwd:         files extrausers systemd", "group:          files extrausers systemd",
        "shadow:         files extrausers systemd", "gshadow:        files systemd"},
       {"   passdb backend = tdbsam\n# kalo-system end global\n\n#=====", "   obey pam restrictions = yes\n"},
       false},
      {"already set by the administrator",
       "passwd: extrausers files\ngroup: files extrausers\nshadow: compat extrausers\n",
       "[global]\n obey pam restrictions = Yes\n passdb backend = smbpasswd\n",
       {},
       {},
       true},
      {"actions after files, a comment, no shadow line and no final newline",
       "passwd: files [NOTFOUND=return] systemd # keep\ngroup:files\nhosts: dns",
       "; no global header\n[share]\n path = /srv\n",
       {"passwd: files [NOTFOUND=return] extrausers systemd # keep", "group:files extrausers",
        "hosts: dns\n# kalo-system begin shadow\nshadow: files extrausers\n# kalo-system end shadow"},
       {"# kalo-system begin global\n[global]\n   obey pam restrictions = yes\n   passdb backend = tdbsam\n"},
       false},
      {"Samba told not to obey PAM",
       kNsswitchDebian,
       "[global]\n\tobey pam restrictions = no\n\tpassdb backend = tdbsam\n[data]\n\tpath = /srv\n",
       {},
       {"\tobey pam restrictions = no\n\tpassdb backend = tdbsam\n# kalo-system begin global\n"
        "   obey pam restrictions = yes\n# kalo-system end global\n[data]"},
       false},
      {"no nsswitch.conf and no Samba",
       nullptr,
       nullptr,
       {"passwd: files extrausers", "shadow: files extrausers"},
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string nsswitch = etc_.Path("nsswitch.conf"), smb = etc_.Path("samba/smb.conf");
    unlink(nsswitch.c_str());
    unlink(smb.c_str());
    if (c.nsswitch != nullptr) {
      ASSERT_TRUE(etc_.WriteFile("nsswitch.conf", c.nsswitch, 0640));
      ASSERT_EQ(chown(nsswitch.c_str(), 1234, 4321), 0);
    }
    if (c.smb != nullptr) ASSERT_TRUE(etc_.WriteFile("samba/smb.conf", c.smb));

    RunResult run = System("install");
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    const std::string installed_nsswitch = etc_.ReadFile("nsswitch.conf");
    const std::string installed_smb = etc_.ReadFile("samba/smb.conf");
    const std::string saved = root_.ReadFile("etc/integration.saved");
    for (const std::string& text : c.nsswitch_has)
      EXPECT_NE(installed_nsswitch.find(text), std::string::npos) << text << " in\n" << installed_nsswitch;
    for (const std::string& text : c.smb_has)
      EXPECT_NE(installed_smb.find(text), std::string::npos) << text << " in\n" << installed_smb;
    if (c.changes_nothing) {
      EXPECT_EQ(installed_nsswitch, c.nsswitch);
      EXPECT_EQ(installed_smb, c.smb);
    }
    EXPECT_EQ(Exists(smb), c.smb != nullptr);
    struct stat st;
    ASSERT_EQ(stat(nsswitch.c_str(), &st), 0);
    if (c.nsswitch != nullptr) {
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 4321u);
    }
    ASSERT_EQ(stat(root_.Path("etc/integration").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::string integration = root_.ReadFile("etc/integration");
    EXPECT_NE(integration.find("\nextrausers_dir=/var/lib/extrausers\n"), std::string::npos) << integration;
    EXPECT_NE(integration.find(c.smb != nullptr ? "\nsamba=yes\n" : "\nsamba=no\n"), std::string::npos)
        << integration;

    run = System("status");
    EXPECT_EQ(run.out.find("missing   nsswitch"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("missing   samba"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("in place  " + root_.Path("etc/integration")), std::string::npos) << run.out;

    run = System("install");
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    EXPECT_EQ(etc_.ReadFile("nsswitch.conf"), installed_nsswitch);
    EXPECT_EQ(etc_.ReadFile("samba/smb.conf"), installed_smb);
    EXPECT_EQ(root_.ReadFile("etc/integration.saved"), saved);

    run = System("uninstall");
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    EXPECT_EQ(Exists(nsswitch), c.nsswitch != nullptr);
    if (c.nsswitch != nullptr) EXPECT_EQ(etc_.ReadFile("nsswitch.conf"), c.nsswitch);
    if (c.smb != nullptr) EXPECT_EQ(etc_.ReadFile("samba/smb.conf"), c.smb);
    if (c.nsswitch != nullptr) {
      ASSERT_EQ(stat(nsswitch.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(st.st_uid, 1234u);
    }
    EXPECT_FALSE(Exists(root_.Path("etc/integration")));
    EXPECT_FALSE(Exists(root_.Path("etc/integration.saved")));
    run = System("status");
    EXPECT_EQ(run.exit_code, 1) << run.out;  // the integration file is gone
  }
}

TEST_F(SystemInstallTest, UninstallKeepsTheAdministratorsEditsAroundItsLines) {
  KALO_INSTALL_TEST();
  ASSERT_TRUE(etc_.WriteFile("nsswitch.conf", kNsswitchDebian));
  ASSERT_TRUE(etc_.WriteFile("samba/smb.conf", kSmbDebian));
  ASSERT_EQ(System("install").exit_code, 0);
  // The administrator adds lines before, between and after kalo-system's blocks.
  std::string nsswitch = etc_.ReadFile("nsswitch.conf");
  nsswitch.insert(0, "# edited by hand\n");
  nsswitch.insert(nsswitch.find("# kalo-system begin group"), "netgroup: nis\n");
  nsswitch += "automount: files\n";
  ASSERT_TRUE(etc_.WriteFile("nsswitch.conf", nsswitch));
  std::string smb = etc_.ReadFile("samba/smb.conf");
  smb.insert(smb.find("# kalo-system end global") + sizeof("# kalo-system end global"), "   log level = 2\n");
  ASSERT_TRUE(etc_.WriteFile("samba/smb.conf", smb));

  const RunResult run = System("uninstall");
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  std::string expected = kNsswitchDebian;
  expected.insert(0, "# edited by hand\n");
  expected.insert(expected.find("group: "), "netgroup: nis\n");
  expected += "automount: files\n";
  EXPECT_EQ(etc_.ReadFile("nsswitch.conf"), expected);
  std::string expected_smb = kSmbDebian;
  expected_smb.insert(expected_smb.find("\n\n#====") + 1, "   log level = 2\n");
  EXPECT_EQ(etc_.ReadFile("samba/smb.conf"), expected_smb);
}

TEST_F(SystemInstallTest, StatusNamesWhatIsMissingAndRefusesBadInput) {
  KALO_INSTALL_TEST();
  ASSERT_TRUE(etc_.WriteFile("nsswitch.conf", kNsswitchDebian));
  ASSERT_TRUE(etc_.WriteFile("pam.d/sshd", "auth required pam_permit.so\n"));
  RunResult run = System("status");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.out.find("missing   nsswitch.conf passwd (passwd: files systemd)\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("not here  samba/smb.conf global"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("in place  pam.d/common-auth pam_unix.so"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("missing   pam.d/sshd common-account"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("not here  pam.d/vsftpd"), std::string::npos) << run.out;

  // A damaged record stops install and uninstall before they change anything.
  ASSERT_TRUE(root_.WriteFile("etc/integration.saved", "{not json", 0600));
  EXPECT_EQ(System("install").exit_code, 1);
  EXPECT_EQ(System("uninstall").exit_code, 1);
  EXPECT_EQ(etc_.ReadFile("nsswitch.conf"), kNsswitchDebian);

  EXPECT_EQ(System("reinstall").exit_code, 2);
  EXPECT_EQ(kalotest::RunProgram({kalotest::ProgramPath("kalo-system"), "--root"}).exit_code, 2);
  EXPECT_EQ(kalotest::RunProgram({kalotest::ProgramPath("kalo-system"), "--root", root_.path(), "--etc",
                                  root_.Path("no-such-etc"), "status"})
                .exit_code,
            1);
}

}  // namespace

namespace {

std::string ReadPath(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The machine's own Debian files, installed where the machine reads them (the copy bound over /etc, so
// Samba's tools find the exported users through NSS): install twice is install once, for the exported
// accounts too, and uninstall gives back every byte.
TEST_F(SystemInstallTest, TheMachinesOwnFilesComeBackByteForByte) {
  KALO_INSTALL_TEST();
  const kalotest::RunResult added = kalotest::RunProgram(
      {kalotest::ProgramPath("kalo-user"), "--root", root_.path(), "add", "admin", "--admin"});
  ASSERT_EQ(added.exit_code, 0) << added.Describe();
  const std::string etc = system_->etc();
  std::vector<std::pair<std::string, std::string>> originals;
  for (const char* name : {"nsswitch.conf", "samba/smb.conf", "pam.d/common-auth", "pam.d/common-account"}) {
    if (access((etc + "/" + name).c_str(), F_OK) == 0)
      originals.emplace_back(name, ReadPath(etc + "/" + name));
  }
  ASSERT_FALSE(originals.empty());
  auto system = [&](const char* command) {
    return kalotest::RunProgram(
        {kalotest::ProgramPath("kalo-system"), "--root", root_.path(), "--etc", etc, command});
  };
  auto state = [&] {
    std::string all;
    for (const auto& [name, text] : originals) all += ReadPath(etc + "/" + name);
    for (const char* file : {"passwd", "group", "shadow"})
      all += ReadPath(std::string("/var/lib/extrausers/") + file);
    all += kalotest::RunProgram({"/usr/bin/pdbedit", "-L"}).out;
    return all + root_.ReadFile("etc/integration.saved");
  };
  RunResult run = system("install");
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  const std::string once = state();
  EXPECT_NE(once.find("\nadmin:x:"), std::string::npos) << once;
  EXPECT_EQ(system("status").exit_code, 0);
  run = system("install");
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_EQ(state(), once);
  run = system("uninstall");
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  for (const auto& [name, text] : originals) EXPECT_EQ(ReadPath(etc + "/" + name), text) << name;
}

}  // namespace
