// The NFS feeder. The kernel writes info as "key: value" lines (the address quoted, with its port);
// older kernels write fewer lines, so only the address is required. A client that goes away between
// the listing and the read of its info is simply gone.
#include "nfs_feed.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "kalo/kalo_sys.h"

namespace kalosync {

namespace {

constexpr size_t kMaxInfoBytes = 64 << 10;
constexpr size_t kMaxClients = 100000;

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// "192.0.2.7:871" or "[2001:db8::7]:871" without the port; empty when it has neither form.
std::string HostOfAddress(const std::string& address) {
  if (!address.empty() && address[0] == '[') {
    const size_t close = address.find(']');
    return close == std::string::npos || close == 1 ? std::string() : address.substr(1, close - 1);
  }
  const size_t colon = address.rfind(':');
  if (colon == 0) return std::string();
  return address.substr(0, colon);
}

// Reads a whole small file. Returns 1, 0 when it does not exist, -1 on failure or when too large.
int ReadSmallFile(const std::string& path, std::string* content, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    *error = "cannot open " + path + ": " + strerror(errno);
    return -1;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path + ": " + strerror(errno);
      close(fd);
      return -1;
    }
    if (n == 0) break;
    content->append(buffer, static_cast<size_t>(n));
    if (content->size() > kMaxInfoBytes) {
      *error = path + " is larger than " + std::to_string(kMaxInfoBytes) + " bytes";
      close(fd);
      return -1;
    }
  }
  close(fd);
  return 1;
}

struct InfoFields {
  std::string address, status, minor, renew;
};

// The "key: value" lines of an info file that the row needs; the last of a key wins.
InfoFields ReadInfoFields(const std::string& info) {
  InfoFields fields;
  size_t start = 0;
  while (start < info.size()) {
    size_t end = info.find('\n', start);
    if (end == std::string::npos) end = info.size();
    const std::string line = info.substr(start, end - start);
    start = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    const std::string value = Trim(line.substr(colon + 1));
    if (key == "address") fields.address = value;
    if (key == "status") fields.status = value;
    if (key == "minor version") fields.minor = value;
    if (key == "seconds from last renew") fields.renew = value;
  }
  return fields;
}

}  // namespace

bool ParseNfsClientInfo(const std::string& info, ConnRow* row, bool* live, std::string* error,
                        NfsClientDetails* details, time_t now) {
  InfoFields fields = ReadInfoFields(info);
  std::string& address = fields.address;
  const std::string& status = fields.status;
  const std::string& minor = fields.minor;
  const std::string& renew = fields.renew;
  if (address.size() >= 2 && address.front() == '"' && address.back() == '"') {
    address = address.substr(1, address.size() - 2);
  }
  const std::string host = HostOfAddress(address);
  if (host.empty() || host.find('\0') != std::string::npos) {
    *error = address.empty() ? "no address" : "bad address \"" + address + "\"";
    return false;
  }
  // A courtesy (or expirable) client has let its lease lapse but keeps its state until another
  // client needs it: it comes back without a new mount, so it is listed, marked idle. An unconfirmed
  // one never finished setting up.
  const bool idle = status == "courtesy" || status == "expirable";
  *live = status.empty() || status == "confirmed" || idle;
  row->pid = 0;
  row->from = host;
  row->who.clear();
  row->descr = "NFSv4";
  if (!minor.empty() && minor.size() <= 3 && minor.find_first_not_of("0123456789") == std::string::npos) {
    row->descr += "." + minor;
  }
  if (details != nullptr) {
    *details = NfsClientDetails{host, {row->descr}, 0};
    if (!renew.empty() && renew.size() <= 9 && renew.find_first_not_of("0123456789") == std::string::npos) {
      details->last_call = now - static_cast<time_t>(std::stol(renew));
    }
  }
  if (idle) row->descr += " (idle)";
  row->type = KALO_CONN_NFS;
  return true;
}

namespace {

// The row of the client folder client, when its info file is there and its client live, into *rows
// and its details into *details; its folder's time is the connect time (now when it has none). False
// with *error for an unreadable or malformed info file.
bool ReadClient(const std::string& client, time_t clock, const std::string& now, std::vector<ConnRow>* rows,
                std::vector<NfsClientDetails>* details, std::string* error) {
  std::string info;
  const int read = ReadSmallFile(client + "/info", &info, error);
  if (read < 0) return false;
  if (read == 0) return true;
  ConnRow row;
  bool live = false;
  NfsClientDetails known;
  if (!ParseNfsClientInfo(info, &row, &live, error, &known, clock)) {
    *error = client + "/info: " + *error;
    return false;
  }
  if (!live) return true;
  if (details != nullptr) details->push_back(std::move(known));
  struct stat st;
  row.time = stat(client.c_str(), &st) == 0 ? LocalTimeText(st.st_mtime) : std::string();
  if (row.time.empty()) row.time = now;
  rows->push_back(std::move(row));
  return true;
}

}  // namespace

FeedResult ReadNfsClients(const std::string& dir, std::vector<NfsClientDetails>* details) {
  std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(dir.c_str()), closedir);
  if (folder == nullptr) {
    if (errno == ENOENT) return Absent();
    return Malformed("cannot list " + dir + ": " + strerror(errno));
  }
  FeedResult result;
  const time_t clock = time(nullptr);
  const std::string now = LocalTimeText(clock);
  size_t seen = 0;
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(folder.get());
    if (entry == nullptr) {
      if (errno != 0) return Malformed("cannot list " + dir + ": " + strerror(errno));
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (++seen > kMaxClients) {
      return Malformed(dir + " lists more than " + std::to_string(kMaxClients) + " clients");
    }
    std::string error;
    if (!ReadClient(dir + "/" + name, clock, now, &result.rows, details, &error)) return Malformed(error);
  }
  return result;
}

}  // namespace kalosync
