// The host's session store adds the line end when it sets a line; so does this.
#include "session_line.h"

#include "host/cgi/session_line_writer.h"

namespace kalotest {

std::string SessionLine(const std::string& id, const std::string& user, const std::string& client,
                        long long login_time, unsigned int seq, const std::string& agent) {
  return kalocgi::SessionKey(id) + kalocgi::SessionValue(user, client, login_time, seq, agent) + "\n";
}

}  // namespace kalotest
