// kalo-fake-ganesha BUS_ADDRESS MODE: owns org.ganesha.nfsd on the bus at BUS_ADDRESS and answers
// ShowClients and ShowExports as MODE says, so the feeder's reading of the answers is tested on shapes
// a real ganesha sends only in other versions or never. Prints "ready" once it owns the name; runs until
// killed. The entries' times are its start less a few seconds, so an export and a client stamped alike
// stay alike; the answer's own time is the clock's, as ganesha's is.
//   two-exports  three clients (one quiet for an hour) and three exports, as ganesha 4 sends them
//   newer-shape  the same with a ninth protocol and a member more in each client, as a later one might
//   wrong-shape  ShowClients answers a list of texts
//   bad-address  a client whose address holds a terminal sequence
//   failing      ShowClients answers an error
//   silent       ShowClients never answers, as a stuck ganesha
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <string>
#include <vector>

namespace {

std::string g_mode;
time_t g_start;

struct Pair {
  const char* name;
  bool on;
};

int AppendTime(sd_bus_message* m, time_t base, long long ago, unsigned long long nanoseconds) {
  return sd_bus_message_append(m, "(tt)", static_cast<unsigned long long>(base - ago), nanoseconds);
}

int AppendProtocols(sd_bus_message* m, const std::vector<Pair>& pairs) {
  std::string contents;
  for (size_t i = 0; i < pairs.size(); ++i) contents += "(sb)";
  int r = sd_bus_message_open_container(m, 'r', contents.c_str());
  for (const Pair& pair : pairs) {
    if (r >= 0) r = sd_bus_message_append(m, "(sb)", pair.name, pair.on ? 1 : 0);
  }
  return r < 0 ? r : sd_bus_message_close_container(m);
}

std::vector<Pair> Protocols(const char* on, bool newer = false) {
  std::vector<Pair> pairs;
  for (const char* name : {"NFSv3", "MNT", "NLMv4", "RQUOTA", "NFSv40", "NFSv41", "NFSv42", "9P"}) {
    pairs.push_back({name, strcmp(name, on) == 0});
  }
  if (newer) pairs.push_back({"NFSv43", false});
  return pairs;
}

// The signature of a client entry; newer has a ninth protocol and an unsigned member at the end.
std::string ClientShape(bool newer) {
  return std::string("s(") + "(sb)(sb)(sb)(sb)(sb)(sb)(sb)(sb)" + (newer ? "(sb)" : "") + ")(tt)" +
         (newer ? "u" : "");
}

int AppendClient(sd_bus_message* m, const char* address, const char* on, long long ago,
                 unsigned long long nanoseconds, bool newer) {
  int r = sd_bus_message_open_container(m, 'r', ClientShape(newer).c_str());
  if (r >= 0) r = sd_bus_message_append(m, "s", address);
  if (r >= 0) r = AppendProtocols(m, Protocols(on, newer));
  if (r >= 0) r = AppendTime(m, g_start, ago, nanoseconds);
  if (r >= 0 && newer) r = sd_bus_message_append(m, "u", 7u);
  return r < 0 ? r : sd_bus_message_close_container(m);
}

int ShowClients(sd_bus_message* call, void*, sd_bus_error* error) {
  if (g_mode == "failing") return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "the client manager is down");
  // Handled, and no answer sent: the caller waits for its timeout.
  if (g_mode == "silent") return 1;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = AppendTime(reply, time(nullptr), 0, 0);
  if (g_mode == "wrong-shape") {
    if (r >= 0) r = sd_bus_message_append(reply, "as", 1, "192.0.2.7");
  } else if (r >= 0) {
    const bool newer = g_mode == "newer-shape";
    r = sd_bus_message_open_container(reply, 'a', ("(" + ClientShape(newer) + ")").c_str());
    if (g_mode == "bad-address") {
      if (r >= 0) r = AppendClient(reply, "192.0.2.7\x1b[2J", "NFSv41", 1, 0, false);
    } else {
      if (r >= 0) r = AppendClient(reply, "::ffff:192.0.2.7", "NFSv41", 5, 111, newer);
      if (r >= 0) r = AppendClient(reply, "::ffff:192.0.2.8", "NFSv40", 3600, 0, newer);
      if (r >= 0) r = AppendClient(reply, "2001:db8::9", "NFSv3", 1, 42, newer);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int ShowExports(sd_bus_message* call, void*, sd_bus_error*) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = AppendTime(reply, time(nullptr), 0, 0);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(qs((sb)(sb)(sb)(sb)(sb)(sb)(sb)(sb))(tt))");
  const struct {
    unsigned short id;
    const char* path;
    long long ago;
    unsigned long long nanoseconds;
  } exports[] = {{0, "/", 2, 5}, {77, "/srv/a", 5, 111}, {78, "/srv/b", 9, 0}};
  for (const auto& e : exports) {
    if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "qs((sb)(sb)(sb)(sb)(sb)(sb)(sb)(sb))(tt)");
    if (r >= 0) r = sd_bus_message_append(reply, "qs", e.id, e.path);
    if (r >= 0) r = AppendProtocols(reply, Protocols("NFSv41"));
    if (r >= 0) r = AppendTime(reply, g_start, e.ago, e.nanoseconds);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

const sd_bus_vtable kExportMgr[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ShowExports", "", "(tt)a(qs((sb)(sb)(sb)(sb)(sb)(sb)(sb)(sb))(tt))", ShowExports, 0),
    SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: kalo-fake-ganesha BUS_ADDRESS MODE\n");
    return 2;
  }
  g_mode = argv[2];
  g_start = time(nullptr);
  // sd-bus holds a reply to the signature its object declares, so the declaration follows the mode.
  static const std::string answer =
      g_mode == "wrong-shape" ? "(tt)as" : "(tt)a(" + ClientShape(g_mode == "newer-shape") + ")";
  static const sd_bus_vtable kClientMgr[] = {SD_BUS_VTABLE_START(0),
                                             SD_BUS_METHOD("ShowClients", "", answer.c_str(), ShowClients, 0),
                                             SD_BUS_VTABLE_END};
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, argv[1]);
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r >= 0) {
    r = sd_bus_add_object_vtable(bus, nullptr, "/org/ganesha/nfsd/ClientMgr", "org.ganesha.nfsd.clientmgr",
                                 kClientMgr, nullptr);
  }
  if (r >= 0) {
    r = sd_bus_add_object_vtable(bus, nullptr, "/org/ganesha/nfsd/ExportMgr", "org.ganesha.nfsd.exportmgr",
                                 kExportMgr, nullptr);
  }
  // The stand-in a test has just ended may not have left the name yet.
  for (int tries = 0; r >= 0; ++tries) {
    r = sd_bus_request_name(bus, "org.ganesha.nfsd", 0);
    if (r != -EEXIST || tries == 100) break;
    r = 0;
    const struct timespec pause = {0, 50000000L};
    nanosleep(&pause, nullptr);
  }
  if (r < 0) {
    fprintf(stderr, "kalo-fake-ganesha: %s\n", strerror(-r));
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
