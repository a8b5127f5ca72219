// kalo-system on temporary etc folders: a table of starting files (as Debian ships them, already set by
// the administrator, edited around kalo-system's lines, missing, without a final newline) where
// install makes every item hold, a second install changes no byte, and uninstall gives back the
// starting files byte for byte, mode and owner included. install also exports the root's users into
// /var/lib/extrausers and Samba's store, so each test runs in its own mount namespace over copies.
#include <gtest/gtest.h>
#include <sys/mount.h>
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

// None of the lines names extrausers, so install has to change passwd, group and shadow. The
// gshadow and hosts lines must come through unchanged.
constexpr char kNsswitchDebian[] =
    "# /etc/nsswitch.conf\n"
    "\n"
    "passwd:         files systemd\n"
    "group:          files systemd\n"
    "shadow:         files systemd\n"
    "gshadow:        files systemd\n"
    "\n"
    "hosts:          files dns\n";

// PAM is already obeyed here and just the passdb backend is unset, so the block holds that one
// setting. It goes straight after the last setting of [global], before the blank line.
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

// Both common files name pam_unix.so, the module that status looks for in them.
constexpr char kPamCommonAuth[] = "auth\t[success=1 default=ignore]\tpam_unix.so nullok\n";
constexpr char kPamCommonAccount[] =
    "account\t[success=1 new_authtok_reqd=done default=ignore]\tpam_unix.so\n";

// A file of the etc folder; absent when content is null.
struct StartFile {
  const char* path;
  const char* content;
};

// Outside its own mount namespace SetUp prepares nothing, so a test body has to begin with
// KALO_INSTALL_TEST() before it uses system_ or the files in etc_. After that, root_ holds
// kalo-system's own records and etc_ the configuration that it edits.
class SystemInstallTest : public ::testing::Test {
 protected:
  // Only in the test's own mount namespace.
  void SetUp() override {
    // Returning here keeps the process that is still in the machine's namespace from isolating or
    // writing anything.
    if (!synctest::InOwnMountNamespace()) return;
    std::string error;
    system_ = synctest::SystemCopy::Isolate("", &error);
    ASSERT_NE(system_, nullptr) << error;
    ASSERT_TRUE(root_.ok());
    ASSERT_TRUE(etc_.ok());
    // The folders pam.d and samba exist in every test. Samba or a service counts as absent when
    // its file is missing, not its folder.
    ASSERT_TRUE(etc_.MakeFolder("pam.d"));
    ASSERT_TRUE(etc_.MakeFolder("samba"));
    ASSERT_TRUE(etc_.WriteFile("pam.d/common-auth", kPamCommonAuth));
    ASSERT_TRUE(etc_.WriteFile("pam.d/common-account", kPamCommonAccount));
  }

  // --etc points every command at the temporary folder. The tests that work on another folder
  // build their own command line. The exit code is left to the caller, since refusals are tested
  // too.
  RunResult System(const std::string& command) {
    return kalotest::RunProgram(
        {kalotest::ProgramPath("kalo-system"), "--root", root_.path(), "--etc", etc_.path(), command});
  }

  bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  // Declared first, the isolated system is destroyed last, after both temporary folders.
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

// All cases share root_ and etc_, so every round has to end uninstalled. Otherwise the next one
// would start with the record of the files before it.
TEST_F(SystemInstallTest, InstallTwiceIsInstallOnceAndUninstallGivesBackEveryByte) {
  KALO_INSTALL_TEST();
  // In nsswitch.conf extrausers goes behind files or compat and behind an action in brackets that
  // belongs to it: "files [NOTFOUND=return] systemd" becomes "files [NOTFOUND=return] extrausers
  // systemd". A line without either gets it at its end, before a comment. A missing line is added
  // as a block of its own.
  static const struct {
    const char* label;
    const char* nsswitch;  // null: no such file
    const char* smb;       // null: no Samba
    // Lines the installed files must hold, and texts they must not.
    std::vector<std::string> nsswitch_has;
    // A file without a [global] header gets one inside the block. An "obey pam restrictions = no"
    // is not edited: the block behind it says yes, and Samba takes the later of two equal
    // settings.
    std::vector<std::string> smb_has;
    // The order of the sources does not matter for this, nor does the kind of backend: "extrausers
    // files", "compat extrausers" and smbpasswd are all accepted as they stand.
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
      {"compat, a line without files and CRLF line ends",
       "passwd: compat [NOTFOUND=return] systemd\r\ngroup: files\r\nshadow: systemd # no files\n",
       nullptr,
       {"passwd: compat [NOTFOUND=return] extrausers systemd\r\n", "group: files extrausers\r\n",
        "shadow: systemd extrausers # no files\n"},
       {},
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
    // The files of the case before have to go, because a null entry means that the file does not
    // exist. In the first round there is nothing to remove, and the result is not looked at.
    unlink(nsswitch.c_str());
    unlink(smb.c_str());
    if (c.nsswitch != nullptr) {
      // Mode 0640 and owner 1234:4321 differ from what a newly created file of root would normally
      // get, so a rewrite that loses them shows.
      ASSERT_TRUE(etc_.WriteFile("nsswitch.conf", c.nsswitch, 0640));
      ASSERT_EQ(chown(nsswitch.c_str(), 1234, 4321), 0);
    }
    if (c.smb != nullptr) {
      ASSERT_TRUE(etc_.WriteFile("samba/smb.conf", c.smb));
    }

    RunResult run = System("install");
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    const std::string installed_nsswitch = etc_.ReadFile("nsswitch.conf");
    const std::string installed_smb = etc_.ReadFile("samba/smb.conf");
    // The record of the starting files is kept to compare it after the second install.
    const std::string saved = root_.ReadFile("etc/integration.saved");
    for (const std::string& text : c.nsswitch_has)
      EXPECT_NE(installed_nsswitch.find(text), std::string::npos) << text << " in\n" << installed_nsswitch;
    for (const std::string& text : c.smb_has)
      EXPECT_NE(installed_smb.find(text), std::string::npos) << text << " in\n" << installed_smb;
    if (c.changes_nothing) {
      EXPECT_EQ(installed_nsswitch, c.nsswitch);
      EXPECT_EQ(installed_smb, c.smb);
    }
    // install does not create an smb.conf where there is none.
    EXPECT_EQ(Exists(smb), c.smb != nullptr);
    struct stat st;
    // nsswitch.conf exists after install in every case, also where it was missing before, since
    // the accounts cannot be found without it.
    ASSERT_EQ(stat(nsswitch.c_str(), &st), 0);
    if (c.nsswitch != nullptr) {
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 4321u);
    }
    ASSERT_EQ(stat(root_.Path("etc/integration").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::string integration = root_.ReadFile("etc/integration");
    // The newlines on both sides make this a match of a whole line, not of a part of a longer one.
    EXPECT_NE(integration.find("\nextrausers_dir=/var/lib/extrausers\n"), std::string::npos) << integration;
    EXPECT_NE(integration.find(c.smb != nullptr ? "\nsamba=yes\n" : "\nsamba=no\n"), std::string::npos)
        << integration;

    // The exit code is not checked here. This looks just at the nsswitch and Samba items and the
    // integration file.
    run = System("status");
    EXPECT_EQ(run.out.find("missing   nsswitch"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("missing   samba"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("in place  " + root_.Path("etc/integration")), std::string::npos) << run.out;

    // If the second install recorded the files again, it would save the already changed ones as
    // the starting files, and uninstall could no longer give back the first. So the record must
    // stay the same too.
    run = System("install");
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    EXPECT_EQ(etc_.ReadFile("nsswitch.conf"), installed_nsswitch);
    EXPECT_EQ(etc_.ReadFile("samba/smb.conf"), installed_smb);
    EXPECT_EQ(root_.ReadFile("etc/integration.saved"), saved);

    run = System("uninstall");
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    // A file that install had to create is removed again, and one that was there stays.
    EXPECT_EQ(Exists(nsswitch), c.nsswitch != nullptr);
    if (c.nsswitch != nullptr) {
      EXPECT_EQ(etc_.ReadFile("nsswitch.conf"), c.nsswitch);
    }
    if (c.smb != nullptr) {
      EXPECT_EQ(etc_.ReadFile("samba/smb.conf"), c.smb);
    }
    // Giving back the bytes is not enough: a file rewritten by root must also keep its mode and
    // its owner.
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

// Once the files have been edited after install, writing back the saved copies would lose those
// edits. This test holds uninstall to taking out its own lines and leaving the rest.
TEST_F(SystemInstallTest, UninstallKeepsTheAdministratorsEditsAroundItsLines) {
  KALO_INSTALL_TEST();
  ASSERT_TRUE(etc_.WriteFile("nsswitch.conf", kNsswitchDebian));
  ASSERT_TRUE(etc_.WriteFile("samba/smb.conf", kSmbDebian));
  ASSERT_EQ(System("install").exit_code, 0);
  // The administrator adds lines before, between and after kalo-system's blocks.
  std::string nsswitch = etc_.ReadFile("nsswitch.conf");
  nsswitch.insert(0, "# edited by hand\n");
  // This lands between the end of the passwd block and the begin marker of the group block,
  // outside both.
  nsswitch.insert(nsswitch.find("# kalo-system begin group"), "netgroup: nis\n");
  nsswitch += "automount: files\n";
  ASSERT_TRUE(etc_.WriteFile("nsswitch.conf", nsswitch));
  std::string smb = etc_.ReadFile("samba/smb.conf");
  // sizeof counts the NUL as well, 25 for a marker of 24 characters. That extra one skips the
  // newline behind the marker, so the new text starts on a line of its own.
  smb.insert(smb.find("# kalo-system end global") + sizeof("# kalo-system end global"), "   log level = 2\n");
  ASSERT_TRUE(etc_.WriteFile("samba/smb.conf", smb));

  const RunResult run = System("uninstall");
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  // The expected text is the starting file with the same three edits made by hand. The line
  // netgroup stands before group because it was put before that block.
  std::string expected = kNsswitchDebian;
  expected.insert(0, "# edited by hand\n");
  expected.insert(expected.find("group: "), "netgroup: nis\n");
  expected += "automount: files\n";
  EXPECT_EQ(etc_.ReadFile("nsswitch.conf"), expected);
  std::string expected_smb = kSmbDebian;
  // The + 1 steps over the newline that ends the last [global] setting. This is the place where
  // the block stood, so the added line ends up between that setting and the blank line.
  expected_smb.insert(expected_smb.find("\n\n#====") + 1, "   log level = 2\n");
  EXPECT_EQ(etc_.ReadFile("samba/smb.conf"), expected_smb);
}

// Markers that do not pair up (an end deleted by hand, a begin already in the original file) would make
// uninstall guess where a block ends: install and uninstall refuse, naming the line, and change nothing.
TEST_F(SystemInstallTest, UnpairedMarkersAreRefusedWhereTheyStand) {
  KALO_INSTALL_TEST();
  static const struct {
    const char* label;
    const char* original;
    bool install_first;  // then the end of the passwd block is deleted by hand before the uninstall
    const char* command;
    const char* said;
  } cases[] = {
      {"a begin marker in the original", "# kalo-system begin passwd\npasswd: files\n", false, "install",
       "nsswitch.conf: line 1: the block passwd has no end marker"},
      {"an end marker alone in the original", "passwd: files\n# kalo-system end group\n", false, "install",
       "nsswitch.conf: line 2: \"# kalo-system end group\" has no begin marker before it"},
      {"the end of a block deleted by hand", kNsswitchDebian, true, "uninstall",
       "nsswitch.conf: line 3: the block passwd has no end marker before line 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(etc_.WriteFile("nsswitch.conf", c.original));
    // before is what the file has to hold after the refused command, whichever way it was made.
    std::string before = c.original;
    if (c.install_first) {
      ASSERT_EQ(System("install").exit_code, 0);
      before = etc_.ReadFile("nsswitch.conf");
      const size_t end = before.find("# kalo-system end passwd\n");
      // erase would throw for a position of npos, so a marker that is not found has to end the
      // test here.
      ASSERT_NE(end, std::string::npos) << before;
      // The - 1 leaves out the NUL that sizeof counts, so exactly the marker and its newline are
      // removed.
      before.erase(end, sizeof("# kalo-system end passwd\n") - 1);
      ASSERT_TRUE(etc_.WriteFile("nsswitch.conf", before));
    }
    const std::string saved = root_.ReadFile("etc/integration.saved");
    RunResult run = System(c.command);
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    EXPECT_NE(run.err.find(etc_.Path("") + c.said), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was changed"), std::string::npos) << run.err;
    EXPECT_EQ(etc_.ReadFile("nsswitch.conf"), before);
    EXPECT_EQ(root_.ReadFile("etc/integration.saved"), saved);
    // A refused install has not created the integration file, and a refused uninstall has not
    // removed it.
    EXPECT_EQ(Exists(root_.Path("etc/integration")), c.install_first);
    run = System("status");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("missing   nsswitch.conf markers (line "), std::string::npos) << run.out;
    // The two refused installs left nothing to undo. For the last case the deleted marker is put
    // back before the group block. The position is searched in before, which fits because the
    // refused uninstall left the file equal to it.
    if (!c.install_first) continue;
    // Mended by hand, the uninstall gives back the original.
    ASSERT_TRUE(etc_.WriteFile("nsswitch.conf", etc_.ReadFile("nsswitch.conf")
                                                    .insert(before.find("# kalo-system begin group"),
                                                            "# kalo-system end passwd\n")));
    run = System("uninstall");
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    EXPECT_EQ(etc_.ReadFile("nsswitch.conf"), c.original);
  }
}

// An install refused before it changed the etc folder leaves no record of that folder, so the root can
// be installed on another one.
TEST_F(SystemInstallTest, AnInstallRefusedOnAReadOnlyEtcRecordsNothing) {
  KALO_INSTALL_TEST();
  ASSERT_TRUE(etc_.WriteFile("nsswitch.conf", kNsswitchDebian));
  // Binding the folder onto itself makes it a mount of its own. Without this step the remount
  // below would find no mount at this path to change.
  ASSERT_EQ(mount(etc_.path().c_str(), etc_.path().c_str(), nullptr, MS_BIND, nullptr), 0);
  // A read-only mount stops root too, which taking away write permission would not do.
  ASSERT_EQ(mount(nullptr, etc_.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  RunResult run = System("install");
  // The folder is released before the checks, so that a failing one cannot leave it read-only.
  umount2(etc_.path().c_str(), MNT_DETACH);
  EXPECT_EQ(run.exit_code, 1) << run.Describe();
  // A record left behind would tie this root to a folder that was never changed. The install on
  // another folder below shows that the root is still free.
  EXPECT_FALSE(Exists(root_.Path("etc/integration.saved")));
  EXPECT_FALSE(Exists(root_.Path("etc/integration")));

  kalotest::TempRoot other;
  ASSERT_TRUE(other.MakeFolder("pam.d"));
  ASSERT_TRUE(other.WriteFile("nsswitch.conf", kNsswitchDebian));
  // System cannot be used here, as it passes etc_ as the folder.
  run = kalotest::RunProgram(
      {kalotest::ProgramPath("kalo-system"), "--root", root_.path(), "--etc", other.path(), "install"});
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_NE(other.ReadFile("nsswitch.conf").find("files extrausers systemd"), std::string::npos);
  run = kalotest::RunProgram(
      {kalotest::ProgramPath("kalo-system"), "--root", root_.path(), "--etc", other.path(), "uninstall"});
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_EQ(other.ReadFile("nsswitch.conf"), kNsswitchDebian);
  EXPECT_EQ(etc_.ReadFile("nsswitch.conf"), kNsswitchDebian);
}

// status uses three words: "in place" for an item that holds, "missing" for one that has to be
// set, and "not here" for one whose file does not exist.
TEST_F(SystemInstallTest, StatusNamesWhatIsMissingAndRefusesBadInput) {
  KALO_INSTALL_TEST();
  ASSERT_TRUE(etc_.WriteFile("nsswitch.conf", kNsswitchDebian));
  ASSERT_TRUE(etc_.WriteFile("pam.d/sshd", "auth required pam_permit.so\n"));
  RunResult run = System("status");
  EXPECT_EQ(run.exit_code, 1);
  // The detail quotes the line in force with its runs of blanks cut to one: the file has ten
  // characters more between "passwd:" and "files systemd" than a single blank would need.
  EXPECT_NE(run.out.find("missing   nsswitch.conf passwd (passwd: files systemd)\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("not here  samba/smb.conf global"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("in place  pam.d/common-auth pam_unix.so"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("missing   pam.d/sshd common-account"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("not here  pam.d/vsftpd"), std::string::npos) << run.out;

  // A damaged record stops install and uninstall before they change anything.
  ASSERT_TRUE(root_.WriteFile("etc/integration.saved", "{not json", 0600));
  // Without a readable record the starting files are unknown, so neither command may touch the
  // folder.
  EXPECT_EQ(System("install").exit_code, 1);
  EXPECT_EQ(System("uninstall").exit_code, 1);
  EXPECT_EQ(etc_.ReadFile("nsswitch.conf"), kNsswitchDebian);

  // Wrong usage, such as an unknown command or --root without a value, ends with 2. A correct call
  // that cannot be carried out, as on a folder that does not exist, ends with 1.
  EXPECT_EQ(System("reinstall").exit_code, 2);
  EXPECT_EQ(kalotest::RunProgram({kalotest::ProgramPath("kalo-system"), "--root"}).exit_code, 2);
  EXPECT_EQ(kalotest::RunProgram({kalotest::ProgramPath("kalo-system"), "--root", root_.path(), "--etc",
                                  root_.Path("no-such-etc"), "status"})
                .exit_code,
            1);
}

TEST_F(SystemInstallTest, VsftpdSessionSupportIsTurnedOnAndBackByteForByte) {
  KALO_INSTALL_TEST();
  // The block is compared as a whole with its markers, because uninstall finds its lines by them.
  static const char kBlock[] =
      "# kalo-system begin session_support\nsession_support=YES\n# kalo-system end session_support\n";
  // When the option is set twice the last line is in force, so YES followed by no has just the
  // second line replaced. A commented line counts as not set. Where the last line has no newline,
  // one is added before the block, and uninstall has to take it away again.
  static const struct {
    const char* label;
    const char* conf;       // null: no vsftpd.conf
    std::string installed;  // what install leaves
    const char* before;     // the status detail before install, null when already in place
  } cases[] = {
      {"not set", "listen=YES\nanonymous_enable=NO\n",
       std::string("listen=YES\nanonymous_enable=NO\n") + kBlock, "(not set, vsftpd's default is NO)"},
      {"turned off: the line is replaced", "listen=YES\nsession_support=NO\npam_service_name=vsftpd\n",
       std::string("listen=YES\n") + kBlock + "pam_service_name=vsftpd\n", "(session_support=NO)"},
      {"set twice: the one in force is replaced", "session_support=YES\nsession_support=no\n",
       std::string("session_support=YES\n") + kBlock, "(session_support=no)"},
      {"off on a last line without its newline", "listen=YES\nsession_support=NO",
       std::string("listen=YES\n") + kBlock, "(session_support=NO)"},
      {"commented out", "#session_support=YES\nlisten=YES",
       std::string("#session_support=YES\nlisten=YES\n") + kBlock, "(not set"},
      {"already on", "session_support=True\n", "session_support=True\n", nullptr},
      {"no vsftpd", nullptr, "", nullptr},
  };
  const std::string path = etc_.Path("vsftpd.conf");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    unlink(path.c_str());
    if (c.conf != nullptr) {
      ASSERT_TRUE(etc_.WriteFile("vsftpd.conf", c.conf, 0600));
    }
    // status is asked before install to see the reason it gives. The case that is already on has
    // no expectation here and is judged after install.
    RunResult run = System("status");
    if (c.conf == nullptr) {
      EXPECT_NE(run.out.find("not here  vsftpd.conf session_support"), std::string::npos) << run.out;
    } else if (c.before != nullptr) {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(run.out.find(std::string("missing   vsftpd.conf session_support ") + c.before),
                std::string::npos)
          << run.out;
    }
    run = System("install");
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    EXPECT_EQ(Exists(path), c.conf != nullptr);
    EXPECT_EQ(etc_.ReadFile("vsftpd.conf"), c.installed);
    if (c.conf != nullptr) {
      run = System("status");
      // The text stops at the equals sign because the value differs: YES from the block, or True
      // where the administrator had set it.
      EXPECT_NE(run.out.find("in place  vsftpd.conf session_support (session_support="), std::string::npos)
          << run.out;
    }
    ASSERT_EQ(System("install").exit_code, 0);
    EXPECT_EQ(etc_.ReadFile("vsftpd.conf"), c.installed);
    run = System("uninstall");
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    EXPECT_EQ(Exists(path), c.conf != nullptr);
    if (c.conf == nullptr) continue;
    EXPECT_EQ(etc_.ReadFile("vsftpd.conf"), c.conf);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The file was written with mode 0600, and it has to come back without being opened to other
    // users.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

TEST_F(SystemInstallTest, StatusLoadsEveryModuleTheHookNamesAndInstallNeedsOne) {
  KALO_INSTALL_TEST();
  // This file already includes common-account, so the line for the session module is the one thing
  // install has to add.
  const std::string sshd = "@include common-account\nsession required pam_unix.so\n";
  ASSERT_TRUE(etc_.WriteFile("pam.d/sshd", sshd));
  ASSERT_TRUE(etc_.WriteFile("nsswitch.conf", kNsswitchDebian));
  RunResult run = System("install");
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  const std::string module = kalotest::BuildDir() + "/lib/kalo/pam_kalo_session.so";
  const std::string hooked = etc_.ReadFile("pam.d/sshd");
  // The line carries the full path of the module and the root it works for. It is optional, so a
  // failure of the module does not by itself refuse a login.
  ASSERT_NE(hooked.find("session optional " + module + " root=" + root_.path() + "\n"), std::string::npos)
      << hooked;
  run = System("status");
  EXPECT_NE(run.out.find("in place  pam.d/sshd module " + module + " (loads)\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("libnss-extrausers"), std::string::npos) << run.out;

  // The hook's line naming a module that is gone, is no library, or that another user could change.
  ASSERT_TRUE(root_.WriteFile("text.so", "not a shared object\n", 0644));
  // This is a complete copy of the working module, so a refusal can come just from its permissions
  // and not from its content.
  ASSERT_TRUE(root_.WriteFile("open.so", kalotest::ReadWholeFile(module), 0666));
  // chmod is not cut by the umask, so the file is writable for others for certain.
  ASSERT_EQ(chmod(root_.Path("open.so").c_str(), 0666), 0);
  // Each detail is compared from its start. "(does not load: " stays open because the reason given
  // after it is not fixed here.
  static const struct {
    const char* file;
    const char* detail;
  } cases[] = {
      {"gone.so", "(no such file)"},
      {"text.so", "(does not load: "},
      {"open.so", "(it or its folder may be written by another user; not loaded)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string named = hooked;
    // hooked was checked above to contain the path, so find has a match and just the path in the
    // line changes.
    named.replace(named.find(module), module.size(), root_.Path(c.file));
    ASSERT_TRUE(etc_.WriteFile("pam.d/sshd", named));
    run = System("status");
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.out.find("missing   pam.d/sshd module " + root_.Path(c.file) + " " + c.detail),
              std::string::npos)
        << run.out;
  }
  // The hook's line is put back as install wrote it before uninstall has to restore the file byte
  // for byte.
  ASSERT_TRUE(etc_.WriteFile("pam.d/sshd", hooked));
  ASSERT_EQ(System("uninstall").exit_code, 0);
  EXPECT_EQ(etc_.ReadFile("pam.d/sshd"), sshd);

  // Without the build's module or the installed one, install names both and changes nothing.
  kalotest::TempRoot empty(kalotest::TempRoot::Folders::kNone);
  std::vector<std::string> hidden = {kalotest::BuildDir() + "/lib/kalo"};
  const std::string installed = KALO_INSTALLED_PAM_MODULE;
  // This cuts the path at its last slash, which leaves the folder.
  const std::string installed_folder = installed.substr(0, installed.rfind('/'));
  // A folder can be covered by a mount just where it exists. If the installed one is not there,
  // its module cannot be found anyway.
  if (access(installed_folder.c_str(), F_OK) == 0) hidden.push_back(installed_folder);
  for (const std::string& folder : hidden) {
    // The empty folder laid over each place hides the module without deleting it from the build.
    ASSERT_EQ(mount(empty.path().c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0) << folder;
  }
  run = System("install");
  // The mounts are taken away before the checks, and the build's module has to be visible again
  // for the file mount further down.
  for (const std::string& folder : hidden) umount2(folder.c_str(), MNT_DETACH);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("no PAM session module: neither " + module + " nor " + installed), std::string::npos)
      << run.err;
  // Both files are unchanged, although nsswitch.conf alone could have been set: the module is
  // looked for before the first write.
  EXPECT_EQ(etc_.ReadFile("pam.d/sshd"), sshd);
  EXPECT_EQ(etc_.ReadFile("nsswitch.conf"), kNsswitchDebian);
  EXPECT_FALSE(Exists(root_.Path("etc/integration")));

  // Nor does it name a module that another user could change, since sshd runs it as root.
  ASSERT_EQ(mount(root_.Path("open.so").c_str(), module.c_str(), nullptr, MS_BIND, nullptr), 0);
  // The copy with mode 0666 now lies over the module's own path, so install meets a library that
  // would load but that others may write.
  run = System("install");
  umount2(module.c_str(), MNT_DETACH);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(
      run.err.find("the PAM session module " + module + ": it or its folder may be written by another user"),
      std::string::npos)
      << run.err;
  EXPECT_EQ(etc_.ReadFile("pam.d/sshd"), sshd);
  EXPECT_FALSE(Exists(root_.Path("etc/integration")));
}

// The homes' base is /home, a fresh copy in this namespace. A link or a foreign folder planted where a
// home is to be made never makes root create or chown anything at its target.
TEST_F(SystemInstallTest, HomesAreMadeInHomeAndNeverThroughALink) {
  KALO_INSTALL_TEST();
  ASSERT_TRUE(root_.MakeFolder("target"));
  const std::string target = root_.Path("target");
  // The mode is set outright so that target_untouched can compare it whatever the umask is.
  ASSERT_EQ(chmod(target.c_str(), 0755), 0);
  // A folder without subfolders has two links, its name and its own ".". The ".." of a new
  // subfolder would make it three, so the count shows whether a home was made through the link.
  auto target_untouched = [&] {
    struct stat st;
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_nlink, 2u) << "a folder was made in the link's target";
  };
  auto user = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kalotest::ProgramPath("kalo-user"), "--root", root_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return kalotest::RunProgram(argv);
  };
  ASSERT_EQ(user({"add", "admin", "--admin"}).exit_code, 0);
  // The link is planted before install, at the very path where the home of admin is to be made.
  ASSERT_EQ(symlink(target.c_str(), "/home/admin"), 0);
  RunResult run = System("install");
  EXPECT_EQ(run.exit_code, 1) << run.Describe();  // the accounts are there, the home is not
  target_untouched();
  struct stat st;
  // lstat looks at the link itself. It is still there, so it was neither followed nor replaced by
  // a folder.
  ASSERT_EQ(lstat("/home/admin", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // With the link gone the same command succeeds, so a refused home needs no cleaning up beyond
  // that.
  ASSERT_EQ(unlink("/home/admin"), 0);
  run = System("install");
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_NE(root_.ReadFile("etc/integration").find("\nhome_base=/home\n"), std::string::npos);
  ASSERT_EQ(lstat("/home/admin", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The new home belongs to the user and not to root, and with mode 0700 no other user can enter
  // it.
  EXPECT_NE(st.st_uid, 0u);
  EXPECT_NE(kalotest::ReadWholeFile("/var/lib/extrausers/passwd").find(":/home/admin:"), std::string::npos);

  // A user added later: the change stands, the home is refused.
  ASSERT_EQ(symlink(target.c_str(), "/home/dave"), 0);
  // Adding the user succeeds with exit code 0 even though the home is refused. The sync below
  // reports the same refusal with exit code 1.
  ASSERT_EQ(user({"add", "dave"}).exit_code, 0);
  target_untouched();
  ASSERT_EQ(lstat("/home/dave", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // A sync as root, the step that made and chowned the link's target before.
  run = user({"sync"});
  EXPECT_EQ(run.exit_code, 1) << run.Describe();
  target_untouched();

  // A base that others can write is refused by name, before install changes anything.
  ASSERT_EQ(chmod("/home", 0777), 0);
  ASSERT_EQ(user({"add", "erin"}).exit_code, 0);
  EXPECT_NE(access("/home/erin", F_OK), 0);
  // This is read after erin was added, so a difference later can come just from the install.
  const std::string integration = root_.ReadFile("etc/integration");
  run = System("install");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("homes cannot be made: /home may be written by others"), std::string::npos)
      << run.err;
  EXPECT_EQ(root_.ReadFile("etc/integration"), integration);
  ASSERT_EQ(chmod("/home", 0755), 0);
}

}  // namespace

namespace {

// Paths here are absolute, outside the temporary folders. A file that cannot be opened gives an
// empty text, so a missing file and an empty one look the same.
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
    // A file the machine does not have is left out, and the others are kept with their bytes from
    // before install.
    if (access((etc + "/" + name).c_str(), F_OK) == 0)
      originals.emplace_back(name, ReadPath(etc + "/" + name));
  }
  // With an empty list the final loop would compare nothing and the test would pass without a
  // check.
  ASSERT_FALSE(originals.empty());
  auto system = [&](const char* command) {
    return kalotest::RunProgram(
        {kalotest::ProgramPath("kalo-system"), "--root", root_.path(), "--etc", etc, command});
  };
  // Everything a second install could disturb is joined into one text: the configuration, the
  // exported accounts, Samba's list and the saved record. Two equal texts then mean that nothing
  // moved.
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
  // Exit code 0 means that no item is missing, which the temporary etc folder of the other tests
  // is not asked to reach.
  EXPECT_EQ(system("status").exit_code, 0);
  run = system("install");
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_EQ(state(), once);
  run = system("uninstall");
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  for (const auto& [name, text] : originals) EXPECT_EQ(ReadPath(etc + "/" + name), text) << name;
}

// uninstall takes out what install exported, the extrausers files' lines and Samba's accounts, and
// leaves the homes, saying so.
TEST_F(SystemInstallTest, UninstallTakesTheExportedAccountsOutAndLeavesTheHomes) {
  KALO_INSTALL_TEST();
  if (access("/usr/bin/pdbedit", X_OK) != 0) GTEST_SKIP() << "needs Samba's pdbedit";
  const std::string etc = system_->etc();
  kalotest::RunOptions password;
  // Both users are added with this input, but just carol is added with --password-stdin.
  password.stdin_text = "carol's secret 1\n";
  for (const auto& add :
       std::vector<std::vector<std::string>>{{"admin", "--admin"}, {"carol", "--password-stdin"}}) {
    std::vector<std::string> argv = {kalotest::ProgramPath("kalo-user"), "--root", root_.path(), "add"};
    argv.insert(argv.end(), add.begin(), add.end());
    const RunResult added = kalotest::RunProgram(argv, password);
    ASSERT_EQ(added.exit_code, 0) << added.Describe();
  }
  // The label before each file ends with a newline, so a search for "\ncarol:x:" also finds an
  // account on the first line of a file. The label "samba:" is used further down to cut the text
  // in two.
  auto accounts = [] {
    std::string all;
    for (const char* file : {"passwd", "group", "shadow"})
      all += std::string(file) + ":\n" + ReadPath(std::string("/var/lib/extrausers/") + file);
    return all + "samba:\n" + kalotest::RunProgram({"/usr/bin/pdbedit", "-L"}).out;
  };
  const std::string before = accounts();
  auto system = [&](const char* command) {
    return kalotest::RunProgram(
        {kalotest::ProgramPath("kalo-system"), "--root", root_.path(), "--etc", etc, command});
  };
  RunResult run = system("install");
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  const std::string installed = accounts();
  // "\ncarol:$" is the shadow line with a password hash, while the two lines with "x" show that
  // carol and admin were exported.
  for (const char* line : {"\ncarol:x:", "\nadmin:x:", "\ncarol:$", "\ncarol:"})
    EXPECT_NE(installed.find(line), std::string::npos) << line << " in\n" << installed;
  struct stat home;
  // The home is looked at before uninstall, so that its owner can be compared afterwards.
  ASSERT_EQ(lstat("/home/carol", &home), 0);

  run = system("uninstall");
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_EQ(accounts(), before);
  EXPECT_NE(run.out.find("kalo-system: homes left in /home: admin, carol\n"), std::string::npos) << run.out;
  struct stat left;
  ASSERT_EQ(lstat("/home/carol", &left), 0);
  EXPECT_EQ(left.st_uid, home.st_uid);
  // accounts() cannot tell an emptied file from a deleted one, so this checks that the three files
  // themselves are still there.
  for (const char* file : {"passwd", "group", "shadow"})
    EXPECT_EQ(access((std::string("/var/lib/extrausers/") + file).c_str(), F_OK), 0) << file;
  EXPECT_FALSE(Exists(root_.Path("etc/integration")));
  // The root keeps its users to itself from now on.
  ASSERT_EQ(kalotest::RunProgram({kalotest::ProgramPath("kalo-user"), "--root", root_.path(), "add", "dave"})
                .exit_code,
            0);
  EXPECT_EQ(accounts(), before);

  // Samba removed since install (as a package purge may do first): the files are still emptied.
  ASSERT_EQ(system("install").exit_code, 0);
  std::string integration = root_.ReadFile("etc/integration");
  const size_t pdbedit = integration.find("pdbedit=/");
  ASSERT_NE(pdbedit, std::string::npos) << integration;
  // The text goes in right behind the equals sign, so a value of /usr/bin/pdbedit would become
  // /no/such/samba/usr/bin/pdbedit, a program that does not exist.
  integration.insert(pdbedit + sizeof("pdbedit=") - 1, "/no/such/samba");
  ASSERT_TRUE(root_.WriteFile("etc/integration", integration, 0600));
  run = system("uninstall");
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  // dave was added while the root was not installed and came in with the second install, so his
  // home is named too.
  EXPECT_NE(run.out.find("homes left in /home: admin, carol, dave\n"), std::string::npos) << run.out;
  const std::string without_samba = accounts();
  // Just the part before the label is compared. Samba's accounts cannot be taken out without its
  // tool, but the lines in the extrausers files have to go all the same.
  EXPECT_EQ(without_samba.substr(0, without_samba.find("samba:\n")),
            before.substr(0, before.find("samba:\n")));
}

}  // namespace
