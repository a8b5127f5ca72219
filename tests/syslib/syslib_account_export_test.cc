// The export of an integrated root's users to the machine: which stored hashes may stand in a shadow
// line, a change killed between the machine's files and the database's commit (its state planted with
// real changes and the database wound back, as the rolled-back journal leaves it), and what killed
// writers leave in the extrausers folder. The root is integrated into folders of its own and a Samba
// store that two small scripts keep, one file per account, so nothing of the machine is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kalo/kalo_sys_admin.h"
#include "kalo_test_support.h"
#include "sql_on.h"
#include "temp_root.h"

namespace {

// pdbedit and smbpasswd as account_sync runs them: -a -t -u NAME (password twice on stdin), -c FLAGS
// -u NAME, -u NAME, -x -u NAME; smbpasswd -s NAME. STORE/NAME holds the flags, STORE/NAME.password the
// password.
constexpr char kPdbedit[] =
    "#!/bin/sh\n"
    "store=STORE\n"
    "case \"$1\" in\n"
    "  -a) [ -e \"$store/$4\" ] && exit 1; read p; echo '[U ]' > \"$store/$4\"; echo \"$p\" > "
    "\"$store/$4.password\";;\n"
    "  -c) [ -e \"$store/$4\" ] || exit 1; echo \"$2\" > \"$store/$4\";;\n"
    "  -u) [ -e \"$store/$2\" ];;\n"
    "  -x) [ -e \"$store/$3\" ] || exit 1; rm -f \"$store/$3\" \"$store/$3.password\";;\n"
    "  *) exit 2;;\n"
    "esac\n";
constexpr char kSmbpasswd[] =
    "#!/bin/sh\n"
    "[ \"$1\" = -s ] && [ -e \"STORE/$2\" ] || exit 1\n"
    "read p; echo \"$p\" > \"STORE/$2.password\"\n";

std::string WithStore(std::string script, const std::string& store) {
  for (size_t at; (at = script.find("STORE")) != std::string::npos;) script.replace(at, 5, store);
  return script;
}

class AccountExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the exported files belong to root";
    for (const char* folder : {"etc", "machine", "extrausers", "homes", "samba"})
      ASSERT_TRUE(root_.MakeFolder(folder));
    ASSERT_EQ(chmod(root_.Path("etc").c_str(), 0700), 0);
    ASSERT_TRUE(root_.WriteFile("machine/passwd", "root:x:0:0:root:/root:/bin/sh\n"));
    ASSERT_TRUE(root_.WriteFile("machine/group", "root:x:0:\nshadow:x:42:\n"));
    ASSERT_TRUE(root_.WriteFile("pdbedit", WithStore(kPdbedit, root_.Path("samba")), 0755));
    ASSERT_TRUE(root_.WriteFile("smbpasswd", WithStore(kSmbpasswd, root_.Path("samba")), 0755));
    ASSERT_TRUE(root_.WriteFile(
        "etc/integration",
        "extrausers_dir=" + root_.Path("extrausers") + "\nsamba=yes\npdbedit=" + root_.Path("pdbedit") +
            "\nsmbpasswd=" + root_.Path("smbpasswd") + "\nhome_base=" + root_.Path("homes") +
            "\netc_dir=" + root_.Path("machine") + "\n",
        0600));
    ASSERT_EQ(KALOUserAddWithPassword("admin", 1, "admin's secret"), 0) << ORVEXErrGet();
    ASSERT_EQ(KALOUserAddWithPassword("bob", 0, "bob's secret"), 0) << ORVEXErrGet();
  }

  std::string Accounts(const char* file) const { return root_.ReadFile(std::string("extrausers/") + file); }

  // The line of name in an extrausers file, or an empty text.
  std::string LineOf(const char* file, const std::string& name) const {
    const std::string text = "\n" + Accounts(file);
    const size_t at = text.find("\n" + name + ":");
    return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  }

  std::string Hash(const std::string& name) const {
    std::string hash;
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_open(root_.Path("etc/users.db").c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT password FROM users WHERE name = ?", -1, &select, nullptr) ==
            SQLITE_OK &&
        sqlite3_bind_text(select, 1, name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(select) == SQLITE_ROW) {
      hash = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return hash;
  }

  // Samba's flags of name ("" when it has no account), and its password.
  std::string SambaFlags(const std::string& name) const { return root_.ReadFile("samba/" + name); }
  std::string SambaPassword(const std::string& name) const {
    return root_.ReadFile("samba/" + name + ".password");
  }

  std::set<std::string> ExtrausersFolder() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_.Path("extrausers")))
      names.insert(entry.path().filename().string());
    return names;
  }

  TempRoot root_;
};

TEST_F(AccountExportTest, AHashExportsOnlyWhenCryptTakesItAndItHoldsNoSeparator) {
  const std::string yescrypt = Hash("bob");
  ASSERT_EQ(yescrypt.compare(0, 3, "$y$"), 0) << yescrypt;
  static const struct {
    const char* label;
    const char* sql;  // the stored value, as an SQL expression; null: the library's own hash
    bool exported;
  } cases[] = {
      {"yescrypt as the library makes it", nullptr, true},
      {"legacy MD5, which crypt still checks", "'$1$saltsalt$qjXMvbEw8oaL.CzflDugX/'", true},
      {"a line end and a line of its own", "'$6$salt$abc' || char(10) || 'root::0:0:99999:7:::'", false},
      {"a ':' that opens fields of its own", "'$6$salt$abc:0:0:99999'", false},
      {"a control byte", "'$6$salt$abc' || char(1)", false},
      {"a NUL inside", "CAST(X'24362473616c742461626300726f6f74' AS TEXT)", false},
      {"a method crypt does not know", "'$9$salt$abc'", false},
      {"a locked form of another tool", "'*'", false},
  };
  kalotest::SyslogCapture syslog(root_.path());
  kalotest::RunOptions capture;
  capture.env = syslog.Env();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SqlOn(root_.Path("etc/users.db"), std::string("UPDATE users SET password = ") +
                                          (c.sql != nullptr ? c.sql : "'" + yescrypt + "'") +
                                          " WHERE name = 'bob'");
    syslog.Clear();
    const kalotest::RunResult sync =
        kalotest::RunProgram({kalotest::ProgramPath("kalo-user"), "--root", root_.path(), "sync"}, capture);
    ASSERT_EQ(sync.exit_code, 0) << sync.Describe();
    const std::string shadow = Accounts("shadow");
    EXPECT_EQ(std::count(shadow.begin(), shadow.end(), '\n'), 2) << shadow;
    EXPECT_EQ(shadow.find("\nroot"), std::string::npos) << shadow;
    const std::string line = LineOf("shadow", "bob");
    const std::string field = line.substr(4, line.find(':', 4) - 4);
    if (c.exported) {
      EXPECT_EQ(field, c.sql != nullptr ? Hash("bob") : yescrypt);
      EXPECT_EQ(SambaFlags("bob"), "[]\n");
    } else {
      EXPECT_EQ(field, "!") << line;
      // Locked for Samba as well: users.db knows no password that would let bob in.
      EXPECT_EQ(SambaFlags("bob"), "[D]\n");
    }
    EXPECT_EQ(syslog.Contains("the stored password hash of bob is not usable; exported locked"), !c.exported)
        << syslog.Dump();
    EXPECT_FALSE(syslog.Contains("$6$salt")) << syslog.Dump();
  }
}

// The state each kill leaves is made by the real change, then users.db is wound back (or not) as its
// journal decides, and the change's record is left as the kill left it. Whatever the next call is, the
// files then equal a fresh export of users.db, Samba agrees, and no record or copy is left.
TEST_F(AccountExportTest, AChangeKilledBeforeItFinishedIsSetRightByTheNextCall) {
  const std::string db = root_.Path("etc/users.db");
  ORVEX_MRESULT result_storage;
  ORVEX_MRESULT* result = &result_storage;
  auto store_disabled = [&](const char* name, int disabled) {
    KALO_USER* user = nullptr;
    if (KALOUserGet(name, &user) != 0 || user == nullptr) return -1;
    user->disabled = disabled;
    char* names[] = {const_cast<char*>(name)};
    const int rc = KALOUserSet(names, &user, 1, &result);
    KALOUserFree(user);
    return rc;
  };
  enum class Next { kReconcile, kChangeOfAnother, kExport };
  struct Case {
    const char* label;
    std::function<void()> plant;  // leaves the state of the kill
    Next next;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"add eve, killed after Samba got her and before the commit",
       [&] {
         ASSERT_EQ(KALOUserAddWithPassword("eve", 0, "eve's secret"), 0);
         const std::string setting = Hash("eve").substr(0, Hash("eve").rfind('$'));
         SqlOn(db, "DELETE FROM users WHERE name = 'eve'");
         ASSERT_TRUE(
             root_.WriteFile("etc/accounts.pending", "user eve\npassword eve " + setting + "\n", 0600));
       },
       Next::kExport,
       [&] {
         EXPECT_EQ(LineOf("passwd", "eve"), "");
         EXPECT_EQ(SambaFlags("eve"), "");
       }},
      {"enable bob, killed after the files moved",
       [&] {
         ASSERT_EQ(store_disabled("bob", 1), 0);
         ASSERT_EQ(store_disabled("bob", 0), 0);
         SqlOn(db, "UPDATE users SET disabled = 1 WHERE name = 'bob'");
         ASSERT_TRUE(root_.WriteFile("etc/accounts.pending", "user bob\n", 0600));
         ASSERT_EQ(LineOf("shadow", "bob")[4], '$');
       },
       Next::kReconcile,
       [&] {
         EXPECT_EQ(LineOf("shadow", "bob").compare(0, 6, "bob:!$"), 0) << LineOf("shadow", "bob");
         EXPECT_EQ(SambaFlags("bob"), "[D]\n");
       }},
      {"a new password for bob, killed after Samba took it",
       [&] {
         const std::string old = Hash("bob");
         ASSERT_EQ(KALOUserSetPassword("bob", "bob's new secret"), 0);
         const std::string setting = Hash("bob").substr(0, Hash("bob").rfind('$'));
         SqlOn(db, "UPDATE users SET password = '" + old + "' WHERE name = 'bob'");
         ASSERT_TRUE(
             root_.WriteFile("etc/accounts.pending", "user bob\npassword bob " + setting + "\n", 0600));
       },
       Next::kChangeOfAnother,
       [&] {
         // Neither password is one Samba may take for bob's now: users.db knows the old one only.
         EXPECT_NE(SambaPassword("bob"), "bob's new secret\n");
         EXPECT_NE(SambaPassword("bob"), "bob's secret\n");
         EXPECT_EQ(SambaFlags("bob"), "[D]\n");
       }},
      {"add eve, killed after the commit",
       [&] {
         ASSERT_EQ(KALOUserAddWithPassword("eve", 0, "eve's secret"), 0);
         const std::string setting = Hash("eve").substr(0, Hash("eve").rfind('$'));
         ASSERT_TRUE(
             root_.WriteFile("etc/accounts.pending", "user eve\npassword eve " + setting + "\n", 0600));
         ASSERT_EQ(rmdir(root_.Path("homes/eve").c_str()), 0);
       },
       Next::kReconcile,
       [&] {
         EXPECT_NE(LineOf("passwd", "eve"), "");
         EXPECT_EQ(SambaPassword("eve"), "eve's secret\n");
         EXPECT_EQ(SambaFlags("eve"), "[]\n");
         struct stat home;
         EXPECT_EQ(lstat(root_.Path("homes/eve").c_str(), &home), 0) << "the home the kill left out";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.plant();
    ASSERT_FALSE(HasFatalFailure());
    switch (c.next) {
      case Next::kReconcile:
        EXPECT_EQ(KALOAccountsReconcile(), 1) << ORVEXErrGet();
        break;
      case Next::kChangeOfAnother:
        EXPECT_EQ(store_disabled("admin", 0), 0) << ORVEXErrGet();
        break;
      case Next::kExport:
        EXPECT_EQ(KALOAccountsExport(), 0) << ORVEXErrGet();
        break;
    }
    c.check();
    EXPECT_EQ(access(root_.Path("etc/accounts.pending").c_str(), F_OK), -1);
    EXPECT_EQ(ExtrausersFolder(), (std::set<std::string>{"group", "passwd", "shadow"}));
    const std::string files = Accounts("passwd") + Accounts("group") + Accounts("shadow");
    EXPECT_EQ(KALOAccountsReconcile(), 0) << "all agreed already";
    ASSERT_EQ(KALOAccountsExport(), 0);
    EXPECT_EQ(Accounts("passwd") + Accounts("group") + Accounts("shadow"), files);
    KALOUserRemove("eve");
    ASSERT_EQ(store_disabled("bob", 0), 0);
  }
}

TEST_F(AccountExportTest, WhatKilledWritersLeftIsRemovedAndNothingElse) {
  // A change that finishes leaves nothing beside the three files.
  EXPECT_EQ(ExtrausersFolder(), (std::set<std::string>{"group", "passwd", "shadow"}));
  EXPECT_EQ(access(root_.Path("etc/accounts.pending").c_str(), F_OK), -1);
  const std::string shadow = Accounts("shadow");
  ASSERT_TRUE(root_.WriteFile("extrausers/.shadow.kalo-old-0123abcd", shadow, 0640));
  ASSERT_TRUE(root_.WriteFile("extrausers/.passwd.kalo-new-89abcdef", Accounts("passwd")));
  ASSERT_TRUE(root_.WriteFile("target", "not the library's\n"));
  ASSERT_EQ(symlink(root_.Path("target").c_str(), root_.Path("extrausers/.group.kalo-old-00000000").c_str()),
            0);
  ASSERT_TRUE(root_.WriteFile("extrausers/.shadow.kalo-old-notours", shadow, 0640));
  ASSERT_TRUE(root_.MakeFolder("extrausers/.passwd.kalo-new-01234567"));

  EXPECT_EQ(KALOAccountsReconcile(), 1) << ORVEXErrGet();
  EXPECT_EQ(ExtrausersFolder(),
            (std::set<std::string>{"group", "passwd", "shadow", ".group.kalo-old-00000000",
                                   ".shadow.kalo-old-notours", ".passwd.kalo-new-01234567"}));
  EXPECT_EQ(root_.ReadFile("target"), "not the library's\n");
  EXPECT_EQ(Accounts("shadow"), shadow);
  EXPECT_EQ(KALOAccountsReconcile(), 0);
}

}  // namespace

namespace {

// The package's purge may remove Samba before it ends the export: a record a killed change left must
// not hold the uninstall up then.
TEST_F(AccountExportTest, AnUnexportAfterSambaWentStillSetsRightAKilledChange) {
  ASSERT_TRUE(root_.WriteFile("etc/accounts.pending", "user bob\nuser eve\n", 0600));
  ASSERT_EQ(unlink(root_.Path("pdbedit").c_str()), 0);
  EXPECT_EQ(KALOAccountsUnexport(nullptr, nullptr), 0) << ORVEXErrGet();
  EXPECT_EQ(access(root_.Path("etc/accounts.pending").c_str(), F_OK), -1);
  EXPECT_EQ(access(root_.Path("etc/integration").c_str(), F_OK), -1);
  EXPECT_EQ(Accounts("passwd") + Accounts("shadow"), "");
}

}  // namespace
