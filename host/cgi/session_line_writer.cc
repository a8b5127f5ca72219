// Session lines are written with the host's compact JSON writer, so every text is escaped one way.
#include "host/cgi/session_line_writer.h"

#include "host/envelope.h"

namespace kalocgi {

std::string SessionKey(const std::string& id) { return kalohost::WriteCompactJson(Json::Value(id)) + ":"; }

std::string SessionValue(const std::string& user, const std::string& client, long long login_time,
                         unsigned int seq, const std::string& agent) {
  // Written by hand to keep the members in the documented order; jsoncpp escapes the texts.
  return "{\"user\":" + kalohost::WriteCompactJson(Json::Value(user)) +
         ",\"client\":" + kalohost::WriteCompactJson(Json::Value(client)) +
         ",\"login_time\":" + std::to_string(login_time) + ",\"seq\":" + std::to_string(seq) +
         ",\"agent\":" + kalohost::WriteCompactJson(Json::Value(agent)) + "}";
}

}  // namespace kalocgi
