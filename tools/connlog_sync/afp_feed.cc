// Talks to the bus with sd-bus: a private connection per pass, so a bus or a netatalk that restarted
// is simply found again. Only a root-owned afpstats is believed, and the question goes to the unique
// name of the owner that was checked, so no other client of the bus can answer in its place.
#include "afp_feed.h"

#include <errno.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <memory>

#include "afp_peer.h"
#include "afpstats_report.h"
#include "kalo/kalo_sys.h"

namespace kalosync {

namespace {

constexpr char kService[] = "org.netatalk.AFPStats";
constexpr char kObject[] = "/org/netatalk/AFPStats";
constexpr size_t kMaxSessions = 100000;
constexpr size_t kMaxLineBytes = 64 << 10;

struct BusUnref {
  // Nothing is left to send once the answer is in; a flush could wait out a bus that reads nothing.
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct CredsUnref {
  void operator()(sd_bus_creds* creds) const { sd_bus_creds_unref(creds); }
};

// A D-Bus address for a socket path: bytes other than the few an address may hold as they are get %XX.
std::string UnixAddress(const std::string& path) {
  static const char kHex[] = "0123456789abcdef";
  std::string address = "unix:path=";
  for (const unsigned char c : path) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || strchr("-_/.\\*", c)) {
      address += static_cast<char>(c);
    } else {
      address += '%';
      address += kHex[c >> 4];
      address += kHex[c & 15];
    }
  }
  return address;
}

uint64_t Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

AfpStatsAnswer Failed(FeedStatus status, const std::string& error) {
  AfpStatsAnswer answer;
  answer.status = status;
  answer.error = error;
  return answer;
}

std::string ErrorText(int r, const sd_bus_error* error) {
  if (error != nullptr && sd_bus_error_is_set(error)) {
    return std::string(error->name) + (error->message != nullptr ? std::string(": ") + error->message : "");
  }
  return strerror(-r);
}

// The first step's negative errno when the bus cannot be set up at bus_socket, else 0.
int StartBus(sd_bus* bus, const std::string& bus_socket, uint64_t timeout_us) {
  int r;
  if ((r = sd_bus_set_address(bus, UnixAddress(bus_socket).c_str())) < 0 ||
      (r = sd_bus_set_bus_client(bus, 1)) < 0 || (r = sd_bus_set_method_call_timeout(bus, timeout_us)) < 0 ||
      (r = sd_bus_start(bus)) < 0) {
    return r;
  }
  return 0;
}

// Who runs the service; false when its creds do not say.
bool ReadOwner(sd_bus_creds* creds, uid_t* uid, pid_t* owner, const char** unique) {
  return sd_bus_creds_get_euid(creds, uid) >= 0 && sd_bus_creds_get_pid(creds, owner) >= 0 &&
         sd_bus_creds_get_unique_name(creds, unique) >= 0 && *unique != nullptr;
}

// sd-bus would wait out its own 90 s for a bus that never completes the handshake. 1 once it is
// done, 0 when the time ran out, a negative errno when the bus failed.
int WaitForHandshake(sd_bus* bus, uint64_t timeout_us) {
  const uint64_t deadline = Now() + timeout_us;
  int r;
  while ((r = sd_bus_is_ready(bus)) == 0) {
    const uint64_t now = Now();
    if (now >= deadline) return 0;
    r = sd_bus_process(bus, nullptr);
    if (r == 0) r = sd_bus_wait(bus, deadline - now);
    if (r < 0) break;
  }
  return r;
}

// GetUsers' lines into answer->lines; *answer becomes the failure when they cannot be read or are
// more than a feed takes.
void ReadUserLines(sd_bus_message* reply, const std::string& where, AfpStatsAnswer* answer) {
  int r;
  if ((r = sd_bus_message_enter_container(reply, 'a', "s")) < 0) {
    *answer = Failed(FeedStatus::kMalformed, "cannot read GetUsers' answer: " + ErrorText(r, nullptr));
    return;
  }
  for (;;) {
    const char* line = nullptr;
    r = sd_bus_message_read_basic(reply, 's', &line);
    if (r < 0) {
      *answer = Failed(FeedStatus::kMalformed, "cannot read GetUsers' answer: " + ErrorText(r, nullptr));
      return;
    }
    if (r == 0) return;
    if (answer->lines.size() >= kMaxSessions || strlen(line) > kMaxLineBytes) {
      *answer = Failed(FeedStatus::kMalformed, "GetUsers of " + where + " answered more than it may");
      return;
    }
    answer->lines.emplace_back(line);
  }
}

}  // namespace

AfpStatsAnswer AskAfpStats(const std::string& bus_socket, int timeout_ms) {
  const std::string where = "afpstats on " + bus_socket;
  if (bus_socket.find('\0') != std::string::npos || bus_socket.empty() || bus_socket[0] != '/') {
    return Failed(FeedStatus::kMalformed, "the bus socket \"" + bus_socket + "\" is no absolute path");
  }
  sd_bus* raw = nullptr;
  int r = sd_bus_new(&raw);
  std::unique_ptr<sd_bus, BusUnref> bus(raw);
  if (r < 0) return Failed(FeedStatus::kMalformed, "sd_bus_new: " + ErrorText(r, nullptr));
  const uint64_t timeout_us = static_cast<uint64_t>(timeout_ms) * 1000;
  if ((r = StartBus(bus.get(), bus_socket, timeout_us)) < 0) {
    // No bus there: no netatalk reports here.
    if (r == -ENOENT || r == -ECONNREFUSED) return Failed(FeedStatus::kAbsent, "");
    return Failed(FeedStatus::kMalformed, "cannot connect to " + bus_socket + ": " + ErrorText(r, nullptr));
  }
  r = WaitForHandshake(bus.get(), timeout_us);
  if (r == 0) return Failed(FeedStatus::kMalformed, bus_socket + " does not answer as a bus");
  if (r < 0) {
    if (r == -ECONNREFUSED || r == -ECONNRESET) return Failed(FeedStatus::kAbsent, "");
    return Failed(FeedStatus::kMalformed, "cannot connect to " + bus_socket + ": " + ErrorText(r, nullptr));
  }
  sd_bus_creds* raw_creds = nullptr;
  r = sd_bus_get_name_creds(bus.get(), kService,
                            SD_BUS_CREDS_EUID | SD_BUS_CREDS_PID | SD_BUS_CREDS_UNIQUE_NAME, &raw_creds);
  std::unique_ptr<sd_bus_creds, CredsUnref> creds(raw_creds);
  if (r == -ENXIO || r == -ESRCH) return Failed(FeedStatus::kAbsent, "");
  if (r == -ECONNREFUSED || r == -ENOENT) return Failed(FeedStatus::kAbsent, "");
  if (r < 0) return Failed(FeedStatus::kMalformed, "cannot find " + where + ": " + ErrorText(r, nullptr));
  uid_t uid = 1;
  pid_t owner = 0;
  const char* unique = nullptr;
  if (!ReadOwner(creds.get(), &uid, &owner, &unique)) {
    return Failed(FeedStatus::kMalformed, "the bus does not say who runs " + where);
  }
  if (uid != 0) {
    return Failed(FeedStatus::kMalformed, where + " is run by uid " + std::to_string(uid) + ", not by root");
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* raw_reply = nullptr;
  r = sd_bus_call_method(bus.get(), unique, kObject, kService, "GetUsers", &error, &raw_reply, "");
  std::unique_ptr<sd_bus_message, MessageUnref> reply(raw_reply);
  if (r < 0) {
    const std::string text = ErrorText(r, &error);
    sd_bus_error_free(&error);
    // It went away between the two calls.
    if (r == -ENXIO || r == -ESRCH) return Failed(FeedStatus::kAbsent, "");
    return Failed(FeedStatus::kMalformed, "GetUsers of " + where + " failed: " + text);
  }
  const char* signature = sd_bus_message_get_signature(reply.get(), 1);
  if (signature == nullptr || strcmp(signature, "as") != 0) {
    return Failed(FeedStatus::kMalformed, "GetUsers of " + where + " answered no list of texts");
  }
  AfpStatsAnswer answer;
  answer.owner = owner;
  ReadUserLines(reply.get(), where, &answer);
  return answer;
}

FeedResult AfpRows(const AfpStatsAnswer& answer, const ProcessTable& processes, const std::string& proc) {
  if (answer.status == FeedStatus::kAbsent) return Absent();
  if (answer.status == FeedStatus::kMalformed) return Malformed(answer.error);
  FeedResult result;
  const time_t now = time(nullptr);
  const AfpPeers peers(proc, answer.owner);
  for (const std::string& line : answer.lines) {
    AfpSession session;
    std::string error;
    if (!ParseAfpStatsLine(line, now, &session, &error)) return Malformed("afpstats: " + error);
    // A session afpd has not yet dropped, or a line naming some other process, is no connection.
    std::string name;
    pid_t parent = 0;
    if (!processes.Lookup(session.pid, &name, &parent) || name != "afpd" || parent != answer.owner) continue;
    ConnRow row;
    row.from = peers.PeerOf(session.pid);
    if (row.from.empty()) continue;
    row.pid = static_cast<unsigned int>(session.pid);
    row.who = session.user;
    row.descr = session.volumes;
    row.time = LocalTimeText(session.login);
    if (row.time.empty()) row.time = LocalTimeText(now);
    row.type = KALO_CONN_AFP;
    result.rows.push_back(std::move(row));
  }
  return result;
}

std::string AfpStatsFingerprint(const std::string& bus_socket, const ProcessTable& processes) {
  if (bus_socket.empty()) return "-";
  // The rows themselves: a client that goes away may leave afpstats' lines as they were.
  const FeedResult rows = AfpRows(AskAfpStats(bus_socket, kAfpStatsProbeTimeoutMs), processes, "/proc");
  std::string text = std::to_string(static_cast<int>(rows.status)) + ":" + rows.error;
  for (const ConnRow& row : rows.rows) {
    text +=
        "\n" + std::to_string(row.pid) + " " + row.from + " " + row.time + " " + row.who + " " + row.descr;
  }
  return text;
}

FeedResult ReadAfpStats(const std::string& bus_socket, const ProcessTable& processes) {
  if (bus_socket.empty()) return Absent();
  return AfpRows(AskAfpStats(bus_socket), processes, "/proc");
}

}  // namespace kalosync
