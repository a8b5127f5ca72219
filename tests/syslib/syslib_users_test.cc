// The user database: names, records, one-transaction stores, the last-administrator refusal and
// passwords.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kalo/kalo_sys_admin.h"
#include "temp_root.h"

namespace {

class UsersTest : public ::testing::Test {
 protected:
  // The flags of name as {admin, disabled}, or {-1, -1} when there is no such user.
  static std::pair<int, int> Flags(const char* name) {
    KALO_USER* user = nullptr;
    if (KALOUserGet(name, &user) != 0 || user == nullptr) return {-1, -1};
    std::pair<int, int> flags = {user->is_admin, user->disabled};
    KALOUserFree(user);
    return flags;
  }

  // Stores the flags of names as the disabling method does: a text list, fetched records, one store.
  static int Store(const std::vector<std::pair<const char*, std::pair<int, int>>>& changes,
                   ORVEX_MRESULT* result) {
    ORVEX_SZLIST* list = ORVEXSzListAlloc(512);
    std::vector<KALO_USER*> records(changes.size(), nullptr);
    static KALO_USER unknown;  // a record for a name that has none
    for (size_t i = 0; i < changes.size(); ++i) {
      ORVEXSzListPush(&list, changes[i].first);
      KALOUserGet(changes[i].first, &records[i]);
      KALO_USER* r = records[i] != nullptr ? records[i] : &unknown;
      r->is_admin = changes[i].second.first;
      r->disabled = changes[i].second.second;
      if (records[i] == nullptr) records[i] = r;
    }
    int rc = KALOUserSet(list->items, records.data(), static_cast<int>(changes.size()), &result);
    for (KALO_USER* r : records) {
      if (r != &unknown) KALOUserFree(r);
    }
    ORVEXSzListFree(list);
    return rc;
  }

  TempRoot root_;
};

TEST_F(UsersTest, AMissingDatabaseHasNoUsers) {
  KALO_USER* user = reinterpret_cast<KALO_USER*>(&user);
  EXPECT_EQ(KALOUserGet("bob", &user), 0);
  EXPECT_EQ(user, nullptr);
  EXPECT_EQ(KALOUserEnum([](const KALO_USER*, void*) {}, nullptr), 0);
  EXPECT_EQ(KALOUserCheckPassword("bob", "x"), 0);
  EXPECT_FALSE(std::filesystem::exists(root_.Path("etc")));
}

TEST_F(UsersTest, NamesAreChecked) {
  // The longest name the login takes, counted in bytes, in 2-byte letters (one byte short when odd).
  std::string longest_letters;
  while (longest_letters.size() + 2 <= KALO_USER_NAME_MAX) longest_letters += "\xC3\xA9";
  static const struct {
    std::string name;
    int ok;
  } cases[] = {
      {"bob", 1},
      {std::string(KALO_USER_NAME_MAX, 'c'), 1},
      {longest_letters, 1},
      {"\xC3\xA9lodie", 1},
      {"", 0},
      {std::string(KALO_USER_NAME_MAX + 1, 'd'), 0},
      {longest_letters + "\xC3\xA9", 0},
      {std::string(255, 'e'), 0},
      {std::string(256, 'f'), 0},
      {"a/b", 0},
      {"tab\there", 0},
      {"new\nline", 0},
      {"del\x7f", 0},
      {"bad\xC3", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KALOUserAdd(c.name.c_str(), 0, nullptr) == 0, c.ok == 1) << c.name;
    if (!c.ok) {
      EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_INVALID) << c.name;
    }
  }
  // Exists, also but for case: the listings match a user's connections without regard to case.
  for (const char* taken : {"bob", "Bob", "BOB", "\xC3\x89LODIE"}) {
    EXPECT_LT(KALOUserAdd(taken, 1, nullptr), 0) << taken;
    EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_INVALID) << taken;
  }
  EXPECT_EQ(KALOUserAdd("bobby", 0, nullptr), 0);
  EXPECT_LT(KALOUserAdd("eve", 0, "has blank"), 0);
}

TEST_F(UsersTest, RecordsAndEnumeration) {
  ASSERT_EQ(KALOUserAdd("bob", 0, ""), 0);
  ASSERT_EQ(KALOUserAdd("alice", 1, ""), 0);
  struct stat st;
  ASSERT_EQ(stat(root_.Path("etc/users.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds password hashes
  KALO_USER* alice = nullptr;
  ASSERT_EQ(KALOUserGet("alice", &alice), 0);
  ASSERT_NE(alice, nullptr);
  EXPECT_STREQ(alice->name, "alice");
  EXPECT_EQ(alice->is_admin, 1);
  EXPECT_EQ(reinterpret_cast<const int*>(alice)[7], 0);  // disabled, the eighth word
  unsigned int alice_uid = alice->uid;
  KALOUserFree(alice);
  std::vector<std::string> seen;
  EXPECT_EQ(
      KALOUserEnum(
          [](const KALO_USER* u, void* arg) {
            static_cast<std::vector<std::string>*>(arg)->push_back(u->name + std::to_string(u->is_admin));
          },
          &seen),
      2);
  EXPECT_EQ(seen, (std::vector<std::string>{"alice1", "bob0"}));
  KALO_USER* bob = nullptr;
  ASSERT_EQ(KALOUserGet("bob", &bob), 0);
  EXPECT_NE(bob->uid, alice_uid);
  KALOUserFree(bob);
  KALO_USER* nobody = nullptr;
  EXPECT_EQ(KALOUserGet("Bob", &nobody), 0);  // names are compared exactly
  EXPECT_EQ(nobody, nullptr);
}

TEST_F(UsersTest, AStoreIsOneTransaction) {
  ASSERT_EQ(KALOUserAdd("admin", 1, ""), 0);
  ASSERT_EQ(KALOUserAdd("bob", 0, ""), 0);
  ASSERT_EQ(KALOUserAdd("carol", 0, ""), 0);
  ORVEX_MRESULT* result = ORVEXMResultAlloc();
  EXPECT_LT(Store({{"bob", {0, 1}}, {"nobody", {0, 1}}, {"carol", {0, 1}}}, result), 0);
  EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_NO_USER);
  EXPECT_EQ(result->failed_index, 1);
  EXPECT_EQ(result->error_code, ORVEX_ERR_NO_USER);
  EXPECT_EQ(Flags("bob"), std::make_pair(0, 0));  // the first record was not kept
  EXPECT_EQ(Store({{"bob", {0, 1}}, {"carol", {1, 0}}}, result), 0);
  EXPECT_EQ(result->failed_index, -1);
  EXPECT_EQ(Flags("bob"), std::make_pair(0, 1));
  EXPECT_EQ(Flags("carol"), std::make_pair(1, 0));
  ORVEXMResultFree(result);
}

TEST_F(UsersTest, TheLastEnabledAdministratorStays) {
  ASSERT_EQ(KALOUserAdd("admin", 1, ""), 0);
  ASSERT_EQ(KALOUserAdd("bob", 0, ""), 0);
  ORVEX_MRESULT* result = ORVEXMResultAlloc();
  static const struct {
    const char* name;
    std::pair<int, int> admin_flags;
  } cases[] = {{"disabled", {1, 1}}, {"demoted", {0, 0}}};
  for (const auto& c : cases) {
    EXPECT_LT(Store({{"bob", {0, 1}}, {"admin", c.admin_flags}}, result), 0) << c.name;
    EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_LAST_ADMIN) << c.name;
    EXPECT_EQ(result->failed_index, 1) << c.name;
    EXPECT_EQ(result->error_code, ORVEX_ERR_LAST_ADMIN) << c.name;
    EXPECT_EQ(Flags("bob"), std::make_pair(0, 0)) << c.name;  // nothing stored
    EXPECT_EQ(Flags("admin"), std::make_pair(1, 0)) << c.name;
  }
  // With another administrator taking over in the same store, it goes through.
  EXPECT_EQ(Store({{"admin", {1, 1}}, {"bob", {1, 0}}}, result), 0);
  EXPECT_EQ(Flags("admin"), std::make_pair(1, 1));
  ORVEXMResultFree(result);
}

// A process keeps the rights it read while the database is unchanged; every change is seen by the very
// next read: a right taken away, a user disabled, removed or added, and the file written over in place
// with an older copy whose size and modification time are those of the file it replaces.
TEST_F(UsersTest, RightsReadAgainAreNeverOlderThanTheDatabase) {
  ASSERT_EQ(KALOUserAdd("admin", 1, ""), 0);
  const std::string path = root_.Path("etc/users.db");
  auto file_bytes = [&path] { return TempRoot::Read(path); };
  auto write_over = [&path](const std::string& bytes) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    FILE* f = fopen(path.c_str(), "r+");
    if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
      return false;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
  };
  ORVEX_MRESULT* result = ORVEXMResultAlloc();
  static const struct {
    const char* label;
    bool present;  // the user is there before the change
    int change;
    std::pair<int, int> after;
  } cases[] = {
      {"the administrator right taken away", true, 0, {0, 0}},
      {"disabled", true, 1, {1, 1}},
      {"removed", true, 2, {-1, -1}},
      {"added", false, 3, {1, 0}},
      {"written over in place by an older copy", true, 4, {-1, -1}},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string name = "carol" + std::to_string(i++);
    const std::string older = file_bytes();
    if (c.present) {
      ASSERT_EQ(KALOUserAdd(name.c_str(), 1, ""), 0) << c.label;
    }
    const std::pair<int, int> before = c.present ? std::make_pair(1, 0) : std::make_pair(-1, -1);
    // Read twice, so that the second read may come from what the first kept.
    ASSERT_EQ(Flags(name.c_str()), before) << c.label;
    ASSERT_EQ(Flags(name.c_str()), before) << c.label;
    switch (c.change) {
      case 0:
        ASSERT_EQ(Store({{name.c_str(), {0, 0}}}, result), 0) << c.label;
        break;
      case 1:
        ASSERT_EQ(Store({{name.c_str(), {1, 1}}}, result), 0) << c.label;
        break;
      case 2:
        ASSERT_EQ(KALOUserRemove(name.c_str()), 0) << c.label;
        break;
      case 3:
        ASSERT_EQ(KALOUserAdd(name.c_str(), 1, ""), 0) << c.label;
        break;
      default:
        ASSERT_EQ(older.size(), file_bytes().size()) << c.label;
        ASSERT_TRUE(write_over(older)) << c.label;
    }
    EXPECT_EQ(Flags(name.c_str()), c.after) << c.label;
    EXPECT_EQ(Flags("admin"), std::make_pair(1, 0)) << c.label;
  }
  ORVEXMResultFree(result);
}

TEST_F(UsersTest, Passwords) {
  char hash[256];
  ASSERT_GT(KALOPasswordHash("s3cret pass", hash, sizeof(hash)), 0);
  EXPECT_EQ(std::string(hash, 3), "$y$");
  char other[256];
  ASSERT_GT(KALOPasswordHash("s3cret pass", other, sizeof(other)), 0);
  EXPECT_STRNE(hash, other);  // a new salt every time
  char tiny[8];
  EXPECT_EQ(KALOPasswordHash("x", tiny, sizeof(tiny)), -1);
  ASSERT_EQ(KALOUserAdd("bob", 0, hash), 0);
  ASSERT_EQ(KALOUserAdd("nopass", 0, ""), 0);
  ASSERT_EQ(KALOUserAdd("broken", 0, "*"), 0);
  EXPECT_EQ(KALOUserCheckPassword("bob", "s3cret pass"), 1);
  EXPECT_EQ(KALOUserCheckPassword("bob", "s3cret pasS"), 0);
  EXPECT_EQ(KALOUserCheckPassword("bob", ""), 0);
  EXPECT_EQ(KALOUserCheckPassword("nopass", ""), 0);
  EXPECT_EQ(KALOUserCheckPassword("nobody", "s3cret pass"), 0);
  EXPECT_LT(KALOUserCheckPassword("broken", "x"), 0);  // a stored hash libcrypt refuses
}

}  // namespace
