// The two calls are plain method calls with auto-start off, so asking never starts a ganesha that the
// bus could activate. The answers are walked member by member against the types they announce, so a
// ganesha that adds a protocol or a member to its structures is still read, and one that sends
// something else is a malformed source, not a crash.
#include "ganesha_bus.h"

#include <errno.h>
#include <string.h>
#include <systemd/sd-bus.h>

#include <memory>

namespace kalosync {

namespace {

// Ganesha answers from memory; one that takes longer is stuck, and must not hold up the other feeders.
constexpr uint64_t kCallTimeoutUs = 1000000;
constexpr size_t kMaxEntries = 100000;
constexpr size_t kMaxPathBytes = 1024;

constexpr char kService[] = "org.ganesha.nfsd";

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

std::string Reason(int r) { return strerror(r < 0 ? -r : r); }

// The signature of the member at the read position, for skipping it; empty at the container's end.
std::string NextSignature(sd_bus_message* m, char* type, const char** contents) {
  if (sd_bus_message_peek_type(m, type, contents) <= 0) return std::string();
  const std::string inner = *contents != nullptr ? *contents : "";
  switch (*type) {
    case SD_BUS_TYPE_STRUCT:
      return "(" + inner + ")";
    case SD_BUS_TYPE_DICT_ENTRY:
      return "{" + inner + "}";
    case SD_BUS_TYPE_ARRAY:
      return "a" + inner;
    default:
      return std::string(1, *type);
  }
}

bool ReadTime(sd_bus_message* m, GaneshaTime* time) {
  uint64_t seconds = 0, nanoseconds = 0;
  if (sd_bus_message_read(m, "(tt)", &seconds, &nanoseconds) < 0) return false;
  if (seconds > (1ull << 40) || nanoseconds >= 1000000000ull) return false;
  time->seconds = static_cast<long long>(seconds);
  time->nanoseconds = static_cast<long long>(nanoseconds);
  return true;
}

// A structure of (name, on) pairs: the names that are on.
bool ReadProtocols(sd_bus_message* m, const char* contents, std::vector<std::string>* protocols) {
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, contents) <= 0) return false;
  for (;;) {
    char type = 0;
    const char* pair = nullptr;
    const std::string signature = NextSignature(m, &type, &pair);
    if (signature.empty()) break;
    if (signature != "(sb)") {
      if (sd_bus_message_skip(m, signature.c_str()) < 0) return false;
      continue;
    }
    const char* name = nullptr;
    int on = 0;
    if (sd_bus_message_read(m, "(sb)", &name, &on) <= 0) return false;
    if (on) protocols->push_back(name);
  }
  return sd_bus_message_exit_container(m) >= 0;
}

// After an entry's leading members: its protocols (a structure of pairs) and its last call (the one
// (tt)); members of other types are skipped.
bool ReadEntryRest(sd_bus_message* m, std::vector<std::string>* protocols, GaneshaTime* last_call) {
  for (;;) {
    char type = 0;
    const char* contents = nullptr;
    const std::string signature = NextSignature(m, &type, &contents);
    if (signature.empty()) return true;
    if (signature == "(tt)") {
      if (!ReadTime(m, last_call)) return false;
    } else if (type == SD_BUS_TYPE_STRUCT && strncmp(contents, "(sb)", 4) == 0) {
      if (!ReadProtocols(m, contents, protocols)) return false;
    } else if (sd_bus_message_skip(m, signature.c_str()) < 0) {
      return false;
    }
  }
}

// Walks the array of entries after the answer's leading (tt); each entry begins with lead, then
// read_lead reads those members.
template <typename Entry, typename ReadLead>
bool ReadEntries(sd_bus_message* m, const char* lead, ReadLead read_lead, std::vector<Entry>* entries,
                 GaneshaTime* now, std::string* error) {
  if (!ReadTime(m, now)) {
    *error = "no time in the answer";
    return false;
  }
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != SD_BUS_TYPE_ARRAY ||
      sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, contents) <= 0) {
    *error = "no list in the answer";
    return false;
  }
  for (;;) {
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0) break;
    if (type != SD_BUS_TYPE_STRUCT || strncmp(contents, lead, strlen(lead)) != 0 ||
        sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, contents) <= 0) {
      *error = std::string("an entry is not of the form (") + lead + "...)";
      return false;
    }
    if (entries->size() >= kMaxEntries) {
      *error = "more than " + std::to_string(kMaxEntries) + " entries";
      return false;
    }
    Entry entry;
    if (!read_lead(m, &entry) || !ReadEntryRest(m, &entry.protocols, &entry.last_call) ||
        sd_bus_message_exit_container(m) < 0) {
      *error = "an entry cannot be read";
      return false;
    }
    entries->push_back(std::move(entry));
  }
  return sd_bus_message_exit_container(m) >= 0;
}

// An export as ReadEntries walks it; its protocols are not kept.
struct ExportEntry {
  GaneshaExport value;
  std::vector<std::string> protocols;
  GaneshaTime last_call;
};

// No ganesha on the bus: the name has no owner, or the bus knows no such service.
bool ServiceGone(const sd_bus_error& bus_error) {
  return sd_bus_error_has_name(&bus_error, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
         sd_bus_error_has_name(&bus_error, SD_BUS_ERROR_SERVICE_UNKNOWN);
}

std::string CallError(const char* method, const sd_bus_error& bus_error, int r) {
  return std::string(method) + ": " + (bus_error.message != nullptr ? bus_error.message : Reason(r));
}

// ShowClients' answer: the time and the clients.
bool ReadClients(sd_bus_message* answer, GaneshaState* state, std::string* why) {
  return ReadEntries(
      answer, "s",
      [](sd_bus_message* m, GaneshaClient* client) {
        const char* address = nullptr;
        if (sd_bus_message_read(m, "s", &address) <= 0) return false;
        client->address = address;
        return true;
      },
      &state->clients, &state->now, why);
}

// ShowExports' answer: the exports, each with its last call; its time is the clients' already.
bool ReadExports(sd_bus_message* answer, GaneshaState* state, std::string* why) {
  std::vector<ExportEntry> exports;
  GaneshaTime at;
  const bool ok = ReadEntries(
      answer, "qs",
      [](sd_bus_message* m, ExportEntry* entry) {
        uint16_t id = 0;
        const char* path = nullptr;
        if (sd_bus_message_read(m, "qs", &id, &path) <= 0) return false;
        entry->value.id = id;
        entry->value.path = path;
        return entry->value.path.size() <= kMaxPathBytes;
      },
      &exports, &at, why);
  for (ExportEntry& entry : exports) {
    entry.value.last_call = entry.last_call;
    state->exports.push_back(std::move(entry.value));
  }
  return ok;
}

}  // namespace

GaneshaBus::~GaneshaBus() { Close(); }

void GaneshaBus::Close() {
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  bus_ = nullptr;
}

bool GaneshaBus::Connect(std::string* error, bool* absent) {
  *absent = false;
  if (bus_ != nullptr) return true;
  int r;
  if (address_.empty()) {
    r = sd_bus_open_system(&bus_);
  } else {
    r = sd_bus_new(&bus_);
    if (r >= 0) r = sd_bus_set_address(bus_, address_.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
    if (r >= 0) r = sd_bus_start(bus_);
  }
  if (r < 0) {
    Close();
    // No bus here: no ganesha either.
    *absent = r == -ENOENT || r == -ECONNREFUSED;
    *error = "cannot reach the bus: " + Reason(r);
    return false;
  }
  return true;
}

GaneshaRead GaneshaBus::Read(GaneshaState* state, std::string* error) {
  bool absent = false;
  if (!Connect(error, &absent)) return absent ? GaneshaRead::kAbsent : GaneshaRead::kFailed;
  *state = GaneshaState();
  const struct {
    const char* path;
    const char* interface;
    const char* method;
  } calls[] = {{"/org/ganesha/nfsd/ClientMgr", "org.ganesha.nfsd.clientmgr", "ShowClients"},
               {"/org/ganesha/nfsd/ExportMgr", "org.ganesha.nfsd.exportmgr", "ShowExports"}};
  for (size_t i = 0; i < 2; ++i) {
    const auto& call = calls[i];
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &raw, kService, call.path, call.interface, call.method);
    Message request(raw);
    if (r >= 0) r = sd_bus_message_set_auto_start(raw, 0);
    sd_bus_error bus_error = SD_BUS_ERROR_NULL;
    sd_bus_message* answer = nullptr;
    if (r >= 0) r = sd_bus_call(bus_, raw, kCallTimeoutUs, &bus_error, &answer);
    Message reply(answer);
    if (r < 0) {
      const bool gone = ServiceGone(bus_error);
      *error = CallError(call.method, bus_error, r);
      sd_bus_error_free(&bus_error);
      // A broken connection is made again at the next read.
      if (!gone && sd_bus_is_open(bus_) <= 0) Close();
      return gone ? GaneshaRead::kAbsent : GaneshaRead::kFailed;
    }
    sd_bus_error_free(&bus_error);
    std::string why;
    const bool ok = i == 0 ? ReadClients(answer, state, &why) : ReadExports(answer, state, &why);
    if (!ok) {
      *error = std::string(call.method) + ": " + why;
      return GaneshaRead::kFailed;
    }
  }
  // Signals the bus sent us meanwhile (NameAcquired) are let go, so none pile up in a long watch.
  while (sd_bus_process(bus_, nullptr) > 0) {
  }
  return GaneshaRead::kRead;
}

FeedResult ReadGaneshaClients(const std::string& bus_address, long long idle_seconds,
                              std::map<std::string, time_t>* first_seen,
                              std::vector<NfsClientDetails>* details) {
  GaneshaBus bus(bus_address);
  GaneshaState state;
  std::string error;
  switch (bus.Read(&state, &error)) {
    case GaneshaRead::kAbsent:
      return Absent();
    case GaneshaRead::kFailed:
      return Malformed(error);
    case GaneshaRead::kRead:
      break;
  }
  FeedResult result;
  std::vector<NfsClientDetails> kept;
  if (!GaneshaRows(state, idle_seconds, first_seen, &result.rows, details != nullptr ? details : &kept,
                   &error)) {
    return Malformed(error);
  }
  return result;
}

}  // namespace kalosync
