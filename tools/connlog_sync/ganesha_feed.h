// NFS clients of nfs-ganesha, the user-space NFS server, as its D-Bus admin interface lists them:
// every client it has seen since it started, each with the protocols it spoke and its last call, and
// every export with its own last call. No process of ours serves them, so their rows have PID 0 and,
// as AUTH_SYS names no user, no user.
#pragma once

#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "feed.h"
#include "nfs_details.h"

namespace kalosync {

// A time as ganesha sends it: seconds and nanoseconds since the epoch.
struct GaneshaTime {
  long long seconds = 0;
  long long nanoseconds = 0;
  bool operator==(const GaneshaTime& other) const {
    return seconds == other.seconds && nanoseconds == other.nanoseconds;
  }
};

struct GaneshaClient {
  std::string address;                 // as ganesha writes it; IPv4 clients as "::ffff:192.0.2.7"
  std::vector<std::string> protocols;  // the protocols it has spoken, by ganesha's names ("NFSv41")
  GaneshaTime last_call;
};

struct GaneshaExport {
  unsigned id = 0;  // 0 is the pseudo root, which every NFSv4 client crosses on its way to an export
  std::string path;
  GaneshaTime last_call;
};

// One answer of ShowClients and one of ShowExports.
struct GaneshaState {
  GaneshaTime now;  // ganesha's clock at ShowClients, so idleness needs no clock of ours
  std::vector<GaneshaClient> clients;
  std::vector<GaneshaExport> exports;
};

// The rows of the clients that have spoken NFS within idle_seconds of state.now. descr is the export's
// path when ganesha exports one path, or when the client's last call is the last call of an export (ganesha
// stamps both with one clock reading); otherwise the client's NFS versions. first_seen, when not null,
// holds when this process first listed each address and is brought up to date: a row's time is that, or
// else the client's last call. Returns false with the reason in *error when an address is unusable.
bool GaneshaRows(const GaneshaState& state, long long idle_seconds, std::map<std::string, time_t>* first_seen,
                 std::vector<ConnRow>* rows, std::vector<NfsClientDetails>* details, std::string* error);

// "::ffff:192.0.2.7" as "192.0.2.7"; other addresses as they are.
std::string GaneshaClientAddress(const std::string& address);

}  // namespace kalosync
