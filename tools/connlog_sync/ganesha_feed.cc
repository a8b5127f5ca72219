// The rows of the ganesha feeder. Ganesha keeps a client for as long as it runs, so a client counts as
// connected only while its calls are recent; the texts come from a root process, but they are checked as
// any outside text is, since they end up in the log and on the page.
#include "ganesha_feed.h"

#include <set>

#include "kalo/kalo_sys.h"

namespace kalosync {

namespace {

constexpr size_t kMaxAddressBytes = 128;

// Ganesha's protocol names of the NFS versions, and how the log writes them.
const struct {
  const char* protocol;
  const char* version;
} kVersions[] = {{"NFSv3", "NFSv3"}, {"NFSv40", "NFSv4.0"}, {"NFSv41", "NFSv4.1"}, {"NFSv42", "NFSv4.2"}};

std::vector<std::string> NfsVersions(const std::vector<std::string>& protocols) {
  std::vector<std::string> versions;
  for (const auto& known : kVersions) {
    for (const std::string& protocol : protocols) {
      if (protocol == known.protocol) {
        versions.push_back(known.version);
        break;
      }
    }
  }
  return versions;
}

bool UsableAddress(const std::string& address) {
  if (address.empty() || address.size() > kMaxAddressBytes) return false;
  // Digits, letters and the separators of IPv4, IPv6 and a scope ("fe80::1%eth0").
  for (char c : address) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' ||
                    c == '.' || c == '%' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The export a client's description names, or an empty text when ganesha does not tell.
std::string ExportOf(const GaneshaClient& client, const std::vector<GaneshaExport>& exports) {
  std::set<std::string> paths;
  for (const GaneshaExport& e : exports) {
    if (e.id != 0 && !e.path.empty()) paths.insert(e.path);
  }
  if (paths.size() == 1) return *paths.begin();
  for (const GaneshaExport& e : exports) {
    if (e.id != 0 && !e.path.empty() && e.last_call.seconds != 0 && e.last_call == client.last_call) {
      return e.path;
    }
  }
  return std::string();
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : ", ") + text;
  return joined;
}

}  // namespace

std::string GaneshaClientAddress(const std::string& address) {
  static const std::string kMapped = "::ffff:";
  if (address.size() > kMapped.size() && address.compare(0, kMapped.size(), kMapped) == 0 &&
      address.find(':', kMapped.size()) == std::string::npos) {
    return address.substr(kMapped.size());
  }
  return address;
}

bool GaneshaRows(const GaneshaState& state, long long idle_seconds, std::map<std::string, time_t>* first_seen,
                 std::vector<ConnRow>* rows, std::vector<NfsClientDetails>* details, std::string* error) {
  rows->clear();
  details->clear();
  std::map<std::string, time_t> seen;
  for (const GaneshaClient& client : state.clients) {
    const std::vector<std::string> versions = NfsVersions(client.protocols);
    // Only mount or quota calls (showmount, quota) or 9P: no NFS client.
    if (versions.empty()) continue;
    // To the nanosecond, so a quiet client leaves at the first probe past the setting.
    const long long quiet_ns = (state.now.seconds - client.last_call.seconds) * 1000000000LL +
                               (state.now.nanoseconds - client.last_call.nanoseconds);
    if (quiet_ns > idle_seconds * 1000000000LL) continue;
    const std::string from = GaneshaClientAddress(client.address);
    if (!UsableAddress(from)) {
      *error = "bad client address \"" + client.address + "\"";
      return false;
    }
    const time_t last_call = static_cast<time_t>(client.last_call.seconds);
    time_t since = last_call;
    if (first_seen != nullptr) {
      const auto known = first_seen->find(from);
      if (known != first_seen->end()) since = known->second;
      seen[from] = since;
    }
    ConnRow row;
    row.pid = 0;
    row.time = LocalTimeText(since);
    if (row.time.empty()) row.time = LocalTimeText(time(nullptr));
    row.from = from;
    row.descr = ExportOf(client, state.exports);
    if (row.descr.empty()) row.descr = Joined(versions);
    row.type = KALO_CONN_NFS;
    rows->push_back(std::move(row));
    details->push_back(NfsClientDetails{from, versions, last_call});
  }
  if (first_seen != nullptr) first_seen->swap(seen);
  return true;
}

}  // namespace kalosync
