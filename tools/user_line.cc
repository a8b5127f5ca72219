// The JSON line of a user. Written member by member, since jsoncpp would order the members by name.
#include "user_line.h"

#include <json/writer.h>

#include <cstring>
#include <memory>
#include <sstream>

namespace kalotools {

std::string FormatUserLine(const KALO_USER& user) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = false;
  const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  std::ostringstream name;
  writer->write(Json::Value(std::string(user.name, strnlen(user.name, sizeof(user.name)))), &name);
  return "{\"name\":" + name.str() + ",\"admin\":" + (user.is_admin ? "true" : "false") +
         ",\"disabled\":" + (user.disabled ? "true" : "false") + "}";
}

}  // namespace kalotools
