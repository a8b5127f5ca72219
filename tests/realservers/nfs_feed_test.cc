// NFS clients as the kernel's NFS server lists them: the info texts of several kernels, and client
// folders laid out in a temporary folder as /proc/fs/nfsd/clients lays them out.
#include "nfs_feed.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kalo/kalo_sys.h"
#include "kalo_test_support.h"

namespace {

using kalosync::FeedStatus;

// As a 6.1 kernel writes it.
constexpr char kInfo[] =
    "clientid: 0x6d2f8ad1636c4c87\n"
    "address: \"192.0.2.10:864\"\n"
    "status: confirmed\n"
    "seconds from last renew: 12\n"
    "name: \"Linux NFSv4.2 client.example\"\n"
    "minor version: 2\n"
    "Implementation domain: \"kernel.org\"\n"
    "Implementation name: \"Linux 6.1.0-18-amd64 #1 SMP x86_64\"\n"
    "Implementation time: [0, 0]\n"
    "callback state: UP\n"
    "callback address: 192.0.2.10:0\n";

// Each text ends in one of three ways: refused with an error, parsed but not live, or live with a
// row to compare.
TEST(NfsFeedTest, InfoTexts) {
  static const struct {
    const char* label;
    std::string info;
    bool ok;
    bool live;
    // The address without its port and, for IPv6, without the brackets: "[2001:db8::5]:871" gives
    // 2001:db8::5.
    const char* from;
    // "NFSv4", then the minor version if the text has one, then " (idle)" for a courtesy or
    // expirable client: minor version 2 with status expirable gives "NFSv4.2 (idle)".
    const char* descr;
  } cases[] = {
      {"a 6.1 kernel", kInfo, true, true, "192.0.2.10", "NFSv4.2"},
      {"an older kernel: address and version only",
       "clientid: 0x1\naddress: \"192.0.2.11:700\"\nminor version: 1\n", true, true, "192.0.2.11", "NFSv4.1"},
      {"IPv6", "address: \"[2001:db8::5]:871\"\nstatus: confirmed\nminor version: 0\n", true, true,
       "2001:db8::5", "NFSv4.0"},
      {"no minor version", "address: \"192.0.2.12:1\"\n", true, true, "192.0.2.12", "NFSv4"},
      {"courtesy client: lease lapsed, state kept", "address: \"192.0.2.13:1\"\nstatus: courtesy\n", true,
       true, "192.0.2.13", "NFSv4 (idle)"},
      {"expirable courtesy client", "address: \"192.0.2.15:1\"\nstatus: expirable\nminor version: 2\n", true,
       true, "192.0.2.15", "NFSv4.2 (idle)"},
      {"unconfirmed", "address: \"192.0.2.14:1\"\nstatus: unconfirmed\n", true, false, "", ""},
      {"no address", "clientid: 0x1\nstatus: confirmed\n", false, false, "", ""},
      {"bad address", "address: \"[2001:db8::5\"\n", false, false, "", ""},
      {"empty", "", false, false, "", ""},
  };
  for (const auto& c : cases) {
    kalosync::ConnRow row;
    bool live = false;
    std::string error;
    ASSERT_EQ(kalosync::ParseNfsClientInfo(c.info, &row, &live, &error), c.ok) << c.label;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.label;
      continue;
    }
    EXPECT_EQ(live, c.live) << c.label;
    // An unconfirmed client parses without error but makes no row, so the empty from and descr of
    // its case are not compared.
    if (!c.live) continue;
    EXPECT_EQ(row.from, c.from) << c.label;
    EXPECT_EQ(row.descr, c.descr) << c.label;
    // The kernel serves the client, so there is no process to name and the pid stays 0.
    EXPECT_EQ(row.pid, 0u) << c.label;
    EXPECT_EQ(row.type, KALO_CONN_NFS) << c.label;
  }
}

TEST(NfsFeedTest, ClientFolders) {
  kalotest::TempRoot dir;
  ASSERT_TRUE(dir.ok());
  // This has to run before the first MakeFolder: a path that does not exist is kAbsent, which
  // differs from one that exists but cannot be understood.
  EXPECT_EQ(kalosync::ReadNfsClients(dir.Path("clients")).status, FeedStatus::kAbsent);
  ASSERT_TRUE(dir.MakeFolder("clients/3"));
  ASSERT_TRUE(dir.MakeFolder("clients/4"));
  ASSERT_TRUE(dir.MakeFolder("clients/5"));  // gone before its info could be read
  ASSERT_TRUE(dir.WriteFile("clients/3/info", kInfo));
  ASSERT_TRUE(dir.WriteFile("clients/4/info", "address: \"192.0.2.20:1\"\nstatus: expirable\n"));
  // An unconfirmed client is read without trouble and must simply be left out of the rows.
  ASSERT_TRUE(dir.MakeFolder("clients/7"));
  ASSERT_TRUE(dir.WriteFile("clients/7/info", "address: \"192.0.2.21:1\"\nstatus: unconfirmed\n"));
  kalosync::FeedResult result = kalosync::ReadNfsClients(dir.Path("clients"));
  ASSERT_EQ(result.status, FeedStatus::kRead) << result.error;
  // Keyed by address, so the comparison does not depend on the order in which the folders are
  // read.
  std::map<std::string, std::string> descr_of;
  for (const kalosync::ConnRow& row : result.rows) {
    descr_of[row.from] = row.descr;
    EXPECT_EQ(row.time.size(), 19u) << row.from;
  }
  // Two of the four folders remain: 5 has no info file and 7 is unconfirmed, and neither keeps the
  // status from being kRead.
  const std::map<std::string, std::string> expected = {{"192.0.2.10", "NFSv4.2"},
                                                       {"192.0.2.20", "NFSv4 (idle)"}};
  EXPECT_EQ(descr_of, expected);

  // A single text that cannot be parsed spoils the whole reading: the good clients 3 and 4 are
  // dropped too, so no caller takes a partial list for a full one.
  ASSERT_TRUE(dir.MakeFolder("clients/6"));
  ASSERT_TRUE(dir.WriteFile("clients/6/info", "garbage\n"));
  result = kalosync::ReadNfsClients(dir.Path("clients"));
  EXPECT_EQ(result.status, FeedStatus::kMalformed);
  EXPECT_TRUE(result.rows.empty());
  // The same file is overwritten with a very long text, which must be refused in the same way.
  ASSERT_TRUE(dir.WriteFile("clients/6/info", std::string(100000, 'a')));
  EXPECT_EQ(kalosync::ReadNfsClients(dir.Path("clients")).status, FeedStatus::kMalformed);
  // A plain file where the folder should be exists, so it is malformed and not absent.
  ASSERT_TRUE(dir.WriteFile("file", "x"));
  EXPECT_EQ(kalosync::ReadNfsClients(dir.Path("file")).status, FeedStatus::kMalformed);
}

}  // namespace
