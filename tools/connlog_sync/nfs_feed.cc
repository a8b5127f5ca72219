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

// The versions a client address uses and its latest lease renewal, which any call of the client's
// renews: the last sign of activity the kernel gives.
void AddClientDetails(const ConnRow& row, long long renewed_ago, Json::Value* details) {
  Json::Value& client = (*details)[row.from];
  Json::Value& versions = client["versions"];
  bool known = false;
  for (const Json::Value& version : versions) known = known || version.asString() == row.descr;
  if (!known) versions.append(row.descr);
  if (renewed_ago < 0) return;
  const Json::Int64 at = static_cast<Json::Int64>(time(nullptr)) - renewed_ago;
  if (!client.isMember("last_activity") || client["last_activity"].asInt64() < at)
    client["last_activity"] = at;
}

}  // namespace

bool ParseNfsClientInfo(const std::string& info, ConnRow* row, bool* live, std::string* error,
                        long long* renewed_ago) {
  std::string address, status, minor, renewed;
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
    if (key == "address") address = value;
    if (key == "status") status = value;
    if (key == "minor version") minor = value;
    if (key == "seconds from last renew") renewed = value;
  }
  if (address.size() >= 2 && address.front() == '"' && address.back() == '"') {
    address = address.substr(1, address.size() - 2);
  }
  const std::string host = HostOfAddress(address);
  if (host.empty() || host.find('\0') != std::string::npos) {
    *error = address.empty() ? "no address" : "bad address \"" + address + "\"";
    return false;
  }
  // Courtesy and expirable clients have lost their lease: they are not connected.
  *live = status.empty() || status == "confirmed";
  row->pid = 0;
  row->from = host;
  row->who.clear();
  row->descr = "NFSv4";
  if (!minor.empty() && minor.size() <= 3 && minor.find_first_not_of("0123456789") == std::string::npos) {
    row->descr += "." + minor;
  }
  row->type = KALO_CONN_NFS;
  if (renewed_ago != nullptr) {
    *renewed_ago = -1;
    if (!renewed.empty() && renewed.size() <= 9 &&
        renewed.find_first_not_of("0123456789") == std::string::npos) {
      *renewed_ago = std::stoll(renewed);
    }
  }
  return true;
}

FeedResult ReadNfsClients(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(dir.c_str()), closedir);
  if (folder == nullptr) {
    if (errno == ENOENT) return Absent();
    return Malformed("cannot list " + dir + ": " + strerror(errno));
  }
  FeedResult result;
  const std::string now = LocalTimeText(time(nullptr));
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
    const std::string client = dir + "/" + name;
    std::string info, error;
    const int read = ReadSmallFile(client + "/info", &info, &error);
    if (read < 0) return Malformed(error);
    if (read == 0) continue;
    ConnRow row;
    bool live = false;
    long long renewed_ago = -1;
    if (!ParseNfsClientInfo(info, &row, &live, &error, &renewed_ago)) {
      return Malformed(client + "/info: " + error);
    }
    if (!live) continue;
    AddClientDetails(row, renewed_ago, &result.details);
    struct stat st;
    row.time = stat(client.c_str(), &st) == 0 ? LocalTimeText(st.st_mtime) : std::string();
    if (row.time.empty()) row.time = now;
    result.rows.push_back(std::move(row));
  }
  return result;
}

}  // namespace kalosync
