// The rows of nfs-ganesha's clients, from answers as its ShowClients and ShowExports give them: which
// clients count as connected, their addresses, and which export a row names.
#include "ganesha_feed.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kalo/kalo_sys.h"

namespace {

using kalosync::GaneshaClient;
using kalosync::GaneshaExport;
using kalosync::GaneshaState;
using kalosync::GaneshaTime;

// Feeds hand-built server states to GaneshaRows and checks the rows and details it returns; no bus
// or server takes part. A state is the server's clock, its clients and its exports, with times set
// relative to kNow so that the results don't depend on when the test runs. The table covers single
// calls, and the tests after it cover refused addresses, the details, and the map of first
// sightings that a caller carries from one call to the next.
constexpr long long kNow = 1798228300;
constexpr long long kIdle = 600;

// The default of 5 nanoseconds matters: a client quiet for 3 seconds then has exactly the stamp of
// the export "/mem" in the table below, and misses that of "/srv/projects" by one nanosecond.
GaneshaClient Client(const std::string& address, std::vector<std::string> protocols, long long quiet_seconds,
                     long long nanoseconds = 5) {
  return GaneshaClient{address, std::move(protocols), GaneshaTime{kNow - quiet_seconds, nanoseconds}};
}

// Its stamp is the last call of Client(..., 1, 1). The table's last case uses that pair to show
// that the pseudo root doesn't name a row even when the stamps agree.
const GaneshaExport kPseudoRoot{0, "/", GaneshaTime{kNow - 1, 1}};

// Which export names a row follows from the cases together. With one export besides the pseudo
// root, that export names the row whatever its stamp: the client quiet for 600 seconds still gets
// "/mem", stamped 3 seconds ago. With two, the stamp must equal the client's last call in seconds
// and nanoseconds, or the versions are shown instead.
TEST(GaneshaFeedTest, ClientsAndTheirRows) {
  const GaneshaExport mem{77, "/mem", GaneshaTime{kNow - 3, 5}};
  const GaneshaExport projects{78, "/srv/projects", GaneshaTime{kNow - 3, 6}};
  // The idle limit is compared to the nanosecond. A last call at kNow-600 s and 7 ns, seen at kNow
  // and 7 ns, is exactly 600 s old and stays; seen at 8 ns it goes. In the case across a second,
  // the last call is at kNow-601 s plus 999999999 ns, so its age is 600 s and 1 ns, which needs a
  // borrow from the seconds.
  static const struct {
    const char* label;
    GaneshaState state;
    std::map<std::string, std::string> descr_of;  // from -> descr of every row
  } cases[] = {
      {"an IPv4 client of the one export",
       {{kNow, 0}, {Client("::ffff:192.0.2.7", {"NFSv40"}, 3)}, {kPseudoRoot, mem}},
       {{"192.0.2.7", "/mem"}}},
      {"IPv6 as it is",
       {{kNow, 0}, {Client("2001:db8::7", {"NFSv42"}, 3)}, {mem}},
       {{"2001:db8::7", "/mem"}}},
      {"quiet for exactly the idle time: still listed",
       {{kNow, 7}, {Client("::ffff:192.0.2.8", {"NFSv41"}, kIdle, 7)}, {mem}},
       {{"192.0.2.8", "/mem"}}},
      {"quiet a nanosecond longer: gone",
       {{kNow, 8}, {Client("::ffff:192.0.2.8", {"NFSv41"}, kIdle, 7)}, {mem}},
       {}},
      {"quiet a nanosecond longer across a second: gone",
       {{kNow, 0}, {Client("::ffff:192.0.2.8", {"NFSv41"}, kIdle + 1, 999999999)}, {mem}},
       {}},
      {"mount and quota calls only, or 9P: no NFS client",
       {{kNow, 0},
        {Client("::ffff:192.0.2.9", {"MNT", "RQUOTA"}, 1), Client("::ffff:192.0.2.10", {"9P"}, 1)},
        {mem}},
       {}},
      {"two exports: the one stamped with the client's last call",
       {{kNow, 0}, {Client("::ffff:192.0.2.11", {"NFSv41"}, 3, 6)}, {kPseudoRoot, mem, projects}},
       {{"192.0.2.11", "/srv/projects"}}},
      {"two exports, neither stamped with it: the versions",
       {{kNow, 0},
        {Client("::ffff:192.0.2.12", {"NFSv3", "MNT", "NFSv41"}, 9)},
        {kPseudoRoot, mem, projects}},
       {{"192.0.2.12", "NFSv3, NFSv4.1"}}},
      {"only the pseudo root: the versions",
       {{kNow, 0}, {Client("::ffff:192.0.2.13", {"NFSv40"}, 1, 1)}, {kPseudoRoot}},
       {{"192.0.2.13", "NFSv4.0"}}},
  };
  for (const auto& c : cases) {
    std::vector<kalosync::ConnRow> rows;
    std::vector<kalosync::NfsClientDetails> details;
    std::string error;
    // The null stands for a caller that keeps no first sightings between calls, so each case is
    // judged on its own.
    ASSERT_TRUE(kalosync::GaneshaRows(c.state, kIdle, nullptr, &rows, &details, &error)) << c.label << error;
    std::map<std::string, std::string> descr_of;
    for (const kalosync::ConnRow& row : rows) {
      descr_of[row.from] = row.descr;
      EXPECT_EQ(row.pid, 0u) << c.label;
      EXPECT_EQ(row.who, "") << c.label;
      EXPECT_EQ(row.type, KALO_CONN_NFS) << c.label;
      // The length of a time such as "2026/12/22 16:05:48".
      EXPECT_EQ(row.time.size(), 19u) << c.label;
    }
    EXPECT_EQ(descr_of, c.descr_of) << c.label;
    EXPECT_EQ(details.size(), rows.size()) << c.label;
  }
}

TEST(GaneshaFeedTest, AClientAddressThatIsNoAddressIsRefused) {
  // One bad address fails the whole call instead of dropping that client. The last entry shows
  // that the text behind the IPv4-mapped prefix is checked too.
  for (const char* address : {"", "192.0.2.7\n", "192.0.2.7 <b>", "::ffff:192.0.2.7;rm"}) {
    const GaneshaState state{{kNow, 0}, {Client(address, {"NFSv40"}, 1)}, {}};
    std::vector<kalosync::ConnRow> rows;
    std::vector<kalosync::NfsClientDetails> details;
    std::string error;
    EXPECT_FALSE(kalosync::GaneshaRows(state, kIdle, nullptr, &rows, &details, &error)) << address;
    EXPECT_FALSE(error.empty()) << address;
  }
}

TEST(GaneshaFeedTest, DetailsKeepTheVersionsAndTheLastCall) {
  // The versions come back in ascending order without the mount protocol, though the client lists
  // NFSv42 first. With no export in the state, the details don't depend on one.
  const GaneshaState state{{kNow, 0}, {Client("::ffff:192.0.2.7", {"NFSv42", "MNT", "NFSv3"}, 30)}, {}};
  std::vector<kalosync::ConnRow> rows;
  std::vector<kalosync::NfsClientDetails> details;
  std::string error;
  ASSERT_TRUE(kalosync::GaneshaRows(state, kIdle, nullptr, &rows, &details, &error)) << error;
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].from, "192.0.2.7");
  EXPECT_EQ(details[0].versions, (std::vector<std::string>{"NFSv3", "NFSv4.2"}));
  EXPECT_EQ(details[0].last_call, static_cast<time_t>(kNow - 30));
}

// A watcher lists a client from the time it first saw it, not from its latest call, and forgets a
// client once it is no longer listed.
TEST(GaneshaFeedTest, TheFirstListingTimeIsKeptWhileListed) {
  // The same map goes into every call below. It is the only memory between them, since rows and
  // details are filled afresh each time.
  std::map<std::string, time_t> first_seen;
  std::vector<kalosync::ConnRow> rows;
  std::vector<kalosync::NfsClientDetails> details;
  std::string error;
  GaneshaState state{{kNow, 0}, {Client("::ffff:192.0.2.7", {"NFSv40"}, 100)}, {}};
  ASSERT_TRUE(kalosync::GaneshaRows(state, kIdle, &first_seen, &rows, &details, &error));
  ASSERT_EQ(rows.size(), 1u);
  const std::string first = rows[0].time;
  // At the first sighting the time is that of the client's last call, 100 seconds back, not the
  // server's clock.
  EXPECT_EQ(first, kalosync::LocalTimeText(kNow - 100));

  state.clients[0].last_call.seconds = kNow - 1;
  ASSERT_TRUE(kalosync::GaneshaRows(state, kIdle, &first_seen, &rows, &details, &error));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].time, first);

  // The last call was at kNow-1, so the client has now been quiet for 611 seconds against a limit
  // of 600.
  state.now.seconds = kNow + kIdle + 10;  // quiet: no longer listed, and so forgotten
  ASSERT_TRUE(kalosync::GaneshaRows(state, kIdle, &first_seen, &rows, &details, &error));
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(first_seen.empty());
  state.now.seconds = kNow;
  ASSERT_TRUE(kalosync::GaneshaRows(state, kIdle, &first_seen, &rows, &details, &error));
  ASSERT_EQ(rows.size(), 1u);
  // Had the entry survived the quiet spell, the time would still be that of kNow-100.
  EXPECT_EQ(rows[0].time, kalosync::LocalTimeText(kNow - 1));
}

}  // namespace
