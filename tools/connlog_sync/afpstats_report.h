// One line of netatalk's session report (afpstats' GetUsers), as afpd writes it for each logged-in
// session: "name: USER, pid: PID, logintime: Mon DD HH:MM:SS, state: STATE, volumes: VOL, VOL" ("-" for
// no volume). It names no client address; the feeder takes that from the session's socket.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <string>

namespace kalosync {

struct AfpSession {
  std::string user;
  pid_t pid = 0;        // the session's own afpd process
  time_t login = 0;     // the login time, local time; the report gives no year
  std::string state;    // "active", "sleeping", "disconnected", ...
  std::string volumes;  // the open volumes as listed, empty for none
};

// Parses one line; now picks the login's year (the latest that does not put it more than a day after
// now). Returns false with the reason in *error for a line not of that form.
bool ParseAfpStatsLine(const std::string& line, time_t now, AfpSession* session, std::string* error);

}  // namespace kalosync
