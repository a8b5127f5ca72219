// A stand-in for netatalk's afpstats on a test's bus: kalo-afpstats-stub SOCKET as|s LINE... owns
// org.netatalk.AFPStats on the bus at SOCKET and answers GetUsers with the lines, as a list of texts
// ("as") or, to be refused, as one text ("s"). It prints "ready" once the name is its own and serves
// until it is ended.
#include <stdio.h>
#include <string.h>
#include <systemd/sd-bus.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_lines;
bool g_as_list = true;

int GetUsers(sd_bus_message* call, void*, sd_bus_error*) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r < 0) return r;
  if (g_as_list) {
    r = sd_bus_message_open_container(reply, 'a', "s");
    for (const std::string& line : g_lines) {
      if (r >= 0) r = sd_bus_message_append_basic(reply, 's', line.c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
  } else {
    r = sd_bus_message_append_basic(reply, 's', g_lines.empty() ? "" : g_lines[0].c_str());
  }
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// sd-bus holds an answer to the signature its table declares, so each form has its own.
const sd_bus_vtable kListTable[] = {SD_BUS_VTABLE_START(0),
                                    SD_BUS_METHOD("GetUsers", "", "as", GetUsers, SD_BUS_VTABLE_UNPRIVILEGED),
                                    SD_BUS_VTABLE_END};
const sd_bus_vtable kTextTable[] = {SD_BUS_VTABLE_START(0),
                                    SD_BUS_METHOD("GetUsers", "", "s", GetUsers, SD_BUS_VTABLE_UNPRIVILEGED),
                                    SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (strcmp(argv[2], "as") != 0 && strcmp(argv[2], "s") != 0)) {
    fprintf(stderr, "usage: kalo-afpstats-stub SOCKET as|s LINE...\n");
    return 2;
  }
  g_as_list = strcmp(argv[2], "as") == 0;
  for (int i = 3; i < argc; ++i) g_lines.emplace_back(argv[i]);
  sd_bus* bus = nullptr;
  const std::string address = std::string("unix:path=") + argv[1];
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r >= 0)
    r = sd_bus_add_object_vtable(bus, nullptr, "/org/netatalk/AFPStats", "org.netatalk.AFPStats",
                                 g_as_list ? kListTable : kTextTable, nullptr);
  if (r >= 0) r = sd_bus_request_name(bus, "org.netatalk.AFPStats", 0);
  if (r < 0) {
    fprintf(stderr, "kalo-afpstats-stub: %s\n", strerror(-r));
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
