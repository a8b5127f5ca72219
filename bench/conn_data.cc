// The data generator: a small deterministic random source and tables of names, so that every run and
// every machine sees the same rows. Time texts are formed in UTC from a fixed moment, which keeps them
// independent of the machine's time zone.
#include "bench/conn_data.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "session_line.h"

namespace kalobench {

namespace {

// splitmix64: small, fast and good enough to spread names and sizes.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
  bool Percent(int p) { return static_cast<int>(Below(100)) < p; }

 private:
  uint64_t state_;
};

const char* const kFirstNames[] = {
    "alice",   "bob",    "carol", "dave",  "erin",  "frank",  "grace", "heidi", "ivan",    "judy",
    "mallory", "nina",   "oscar", "peggy", "quinn", "rupert", "sybil", "trent", "ursula",  "victor",
    "wendy",   "xavier", "yara",  "zoe",   "admin", "backup", "guest", "media", "scanner", "Anna",
    "Ben",     "Chris",  "Dana",  "Eli",   "Fiona", "Gus",    "Hana",  "Ines",  "Jonas",   "Karl"};

const char* const kNonAsciiNames[] = {"jürgen", "søren", "zoë",    "józef",   "ñandú",    "björn",
                                      "åsa",    "çelik", "łukasz", "алексей", "διονύσης", "さくら"};

const char* const kShares[] = {"projects",     "home",  "media",  "backup", "public",  "photos",
                               "music",        "video", "scans",  "office", "archive", "software",
                               "Finance 2026", "HR",    "builds", "docs",   "homes",   "timemachine"};

const char* const kNonAsciiShares[] = {"Überweisungen", "Bücher", "Fotos Ølsted", "写真",
                                       "Документы",     "Café",   "Årsrapport",   "Niño"};

const char* const kExports[] = {"/volume1/nfs", "/volume1/vm", "/volume2/backup", "/volume1/media"};

// The moment the data pretends to be read at, and how far back connections reach.
constexpr time_t kNow = 1797955200;  // 2026/12/22 16:00:00 UTC
constexpr time_t kSpanSeconds = 7 * 24 * 3600;

std::string TimeText(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char text[32];
  strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm);
  return text;
}

std::string UserName(Random& random, int non_ascii_percent) {
  std::string name;
  if (random.Percent(non_ascii_percent)) {
    name = kNonAsciiNames[random.Below(sizeof kNonAsciiNames / sizeof *kNonAsciiNames)];
  } else {
    name = kFirstNames[random.Below(sizeof kFirstNames / sizeof *kFirstNames)];
  }
  name += std::to_string(random.Below(100));
  const size_t kind = random.Below(100);
  if (kind < 5) return "CORP\\" + name;
  if (kind < 8) return name + "@corp.example";
  if (kind < 9) return "root";
  return name;
}

std::string Address(Random& random) {
  const size_t kind = random.Below(100);
  char text[64];
  if (kind < 55) {
    snprintf(text, sizeof text, "192.168.%zu.%zu", random.Below(8), 2 + random.Below(250));
  } else if (kind < 85) {
    snprintf(text, sizeof text, "10.%zu.%zu.%zu", random.Below(4), random.Below(256), 2 + random.Below(250));
  } else {
    snprintf(text, sizeof text, "2001:db8:%zx::%zx", random.Below(16), 1 + random.Below(0xfffe));
  }
  return text;
}

std::string Share(Random& random, int non_ascii_percent) {
  if (random.Percent(non_ascii_percent)) {
    return kNonAsciiShares[random.Below(sizeof kNonAsciiShares / sizeof *kNonAsciiShares)];
  }
  return kShares[random.Below(sizeof kShares / sizeof *kShares)];
}

struct Service {
  int type;
  int weight;    // share of processes, in percent
  int max_rows;  // rows one process logs at most
};

// CIFS dominates; NFS is handled apart (one server process, many clients).
const Service kServices[] = {
    {KALO_CONN_CIFS, 62, 6}, {KALO_CONN_AFP, 6, 3},    {KALO_CONN_FTP, 6, 1},   {KALO_CONN_SFTP, 6, 2},
    {KALO_CONN_SSH, 8, 1},   {KALO_CONN_TELNET, 1, 1}, {KALO_CONN_LOGIN, 2, 1}, {6, 1, 2},
    {KALO_CONN_NFS, 8, 0}};

const Service& PickService(Random& random) {
  int roll = static_cast<int>(random.Below(100));
  for (const Service& service : kServices) {
    if (roll < service.weight) return service;
    roll -= service.weight;
  }
  return kServices[0];
}

}  // namespace

std::vector<ConnRow> MakeConnRows(const DataOptions& options) {
  Random random(options.seed);
  std::vector<ConnRow> rows;
  rows.reserve(options.rows);
  unsigned int next_pid = 1200;
  // The NFS server is one process whatever the number of clients.
  const unsigned int nfs_pid = 1100;
  while (rows.size() < options.rows) {
    const Service& service = PickService(random);
    const std::string who = UserName(random, options.non_ascii_percent);
    const std::string from = Address(random);
    // An hour back at least, so that the later shares of a process are still in the past.
    const time_t start = kNow - 3600 - static_cast<time_t>(random.Below(kSpanSeconds));
    if (service.type == KALO_CONN_NFS) {
      // A client mounts one or two exports.
      const size_t mounts = 1 + random.Below(2);
      for (size_t i = 0; i < mounts && rows.size() < options.rows; ++i) {
        rows.push_back({nfs_pid, TimeText(start + static_cast<time_t>(i)), from, who,
                        kExports[random.Below(sizeof kExports / sizeof *kExports)], KALO_CONN_NFS});
      }
      continue;
    }
    const unsigned int pid = next_pid;
    next_pid += 1 + static_cast<unsigned int>(random.Below(7));
    const size_t count = 1 + random.Below(static_cast<size_t>(service.max_rows));
    for (size_t i = 0; i < count && rows.size() < options.rows; ++i) {
      std::string descr;
      if (service.type == KALO_CONN_CIFS || service.type == KALO_CONN_AFP) {
        descr = Share(random, options.non_ascii_percent);
      } else if (service.type == KALO_CONN_FTP || service.type == KALO_CONN_SFTP) {
        descr = "/home/" + who;
      }
      // Later shares of a process are opened a little after the first.
      const time_t at = start + static_cast<time_t>(i * random.Below(600));
      rows.push_back({pid, TimeText(at), from, who, descr, service.type});
    }
  }
  // Services append a row when a client connects, so the log is in time order with the rows of one
  // process spread among the others'; rows of one moment keep the order they were made in.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ConnRow& a, const ConnRow& b) { return a.time < b.time; });
  return rows;
}

std::vector<KALO_CURCONN> AsRecords(std::vector<ConnRow>& rows) {
  std::vector<KALO_CURCONN> records;
  records.reserve(rows.size());
  for (ConnRow& row : rows) {
    records.push_back({row.pid, &row.time[0], &row.from[0], &row.who[0], &row.descr[0], row.type});
  }
  return records;
}

namespace {

// JSON string of an UTF-8 text: quotes, backslashes and control characters escaped.
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string ImportLine(const ConnRow& row) {
  return "{\"pid\":" + std::to_string(row.pid) + ",\"time\":" + JsonText(row.time) +
         ",\"from\":" + JsonText(row.from) + ",\"who\":" + JsonText(row.who) +
         ",\"descr\":" + JsonText(row.descr) + ",\"type\":" + std::to_string(row.type) + "}";
}

std::vector<WebSessionInfo> SessionInfos(size_t count, uint64_t seed) {
  Random random(seed ^ 0x5e55105);
  static const char kIdChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  std::vector<WebSessionInfo> infos;
  infos.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    WebSessionInfo info;
    for (int c = 0; c < 40; ++c) info.id += kIdChars[random.Below(sizeof kIdChars - 1)];
    info.user = kFirstNames[random.Below(sizeof kFirstNames / sizeof *kFirstNames)];
    // The address follows the index, so every session has its own user and address pair.
    char client[32];
    snprintf(client, sizeof client, "172.%zu.%zu.%zu", 16 + i / (254 * 256) % 16, i / 254 % 256, i % 254 + 1);
    info.client = client;
    infos.push_back(info);
  }
  return infos;
}

std::string MakeSessionFile(size_t count, uint64_t seed) {
  static const char* const kAgents[] = {"Firefox on Linux", "Chrome on Windows", "Safari on macOS",
                                        "Edge on Windows", "Firefox on Windows"};
  std::string file;
  const std::vector<WebSessionInfo> infos = SessionInfos(count, seed);
  for (size_t i = 0; i < infos.size(); ++i) {
    file += kalotest::SessionLine(infos[i].id, infos[i].user, infos[i].client,
                                  kNow - static_cast<time_t>((i * 37) % kSpanSeconds),
                                  static_cast<unsigned int>(i + 1), kAgents[i % 5]);
  }
  return file;
}

}  // namespace kalobench
